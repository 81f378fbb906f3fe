/*
 * Runs the connection test of the settings screen. test_connection resolves the preset, then picks
 * the address: the typed one only for editable or local presets, else the preset's. It then picks
 * a key: the typed key, else the stored key when the saved address matches, else for anthropic
 * api_key(). list_models sends one GET, sorts failures into connection, unreadable-body and HTTP
 * errors, and hands the parsed body to model_names.
 */
#include "ai/ai_connection.hpp"

#include <algorithm>

#include "ai/ai_exchange.hpp"
#include "ai/ai_http.hpp"
#include "core/i18n.hpp"
#include "platform/os/text.hpp"
#include "platform/secrets.hpp"

namespace zembrol::ai {

namespace {

constexpr std::size_t max_models = 300;

}  // namespace

// For example, {"data":[{"id":"models/a"},{"name":"b"},{"id":"a"}]} gives ["a","b"]: the prefix is
// stripped, the result sorted and the duplicate dropped. An "id" that is not a string falls back
// to "name".
std::vector<std::string> model_names(const Json& answer) {
  std::vector<std::string> names;
  const Json* entries = nullptr;
  if (answer.is_object()) {
    if (auto d = answer.find("data"); d != answer.end() && d->is_array()) entries = &*d;
    else if (auto m = answer.find("models"); m != answer.end() && m->is_array()) entries = &*m;
  }
  if (!entries) return names;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    std::string name;
    if (auto id = e.find("id"); id != e.end() && id->is_string()) name = id->get<std::string>();
    else if (auto n = e.find("name"); n != e.end() && n->is_string()) name = n->get<std::string>();
    else continue;
    while (name.compare(0, 7, "models/") == 0) name.erase(0, 7);
    names.push_back(std::move(name));
  }
  // std::unique removes only adjacent duplicates, so the sort has to come first. Truncating after
  // the sort keeps the first 300 names in alphabetical order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > max_models) names.resize(max_models);
  return names;
}

Result<std::vector<std::string>> list_models(const Provider& p) {
  http::Request r;
  r.url = p.url("models");
  r.timeout_seconds = time_limits().test;
  // The anthropic format is refused without a key before anything is sent. Other formats send an
  // Authorization header only when there is a key, so a local server without one still answers.
  if (p.format == Format::anthropic) {
    if (!p.key)
      return fail(i18n::t("Clé API absente : ajoutez-la avant de tester.", "No API key: add it before testing."));
    r.headers = {"x-api-key: " + *p.key, "anthropic-version: 2023-06-01"};
  } else if (p.key) {
    r.headers = {"Authorization: Bearer " + *p.key};
  }
  auto reply = http::send(r);
  if (reply.outcome == http::Reply::Outcome::no_answer) return fail(connect_error(p, reply));
  if (reply.outcome == http::Reply::Outcome::unreadable) return fail(unreadable_body_error(reply));
  if (reply.status != 200) return fail(http_error(static_cast<std::uint16_t>(reply.status), reply.body, p.label, p.key));
  auto parsed = parse_json(reply.body, false);
  if (!parsed) return fail(unreadable_answer_text());
  return model_names(*parsed);
}

Result<std::vector<std::string>> test_connection(const SettingsStore& settings, std::string_view provider,
                                                 std::string_view base_url, const std::optional<std::string>& key) {
  const Preset* preset = find_preset(provider);
  if (!preset) return fail(unknown_provider_text());
  Provider p;
  p.id = preset->id;
  p.label = display_label(*preset);
  p.format = preset->format;
  // A typed address that is blank after trimming counts as absent, and the preset's address is
  // used.
  if ((preset->urlEditable || preset->region == "local") && !os::trim_unicode(base_url).empty()) {
    auto clean = check_base_url(base_url);
    if (!clean) return fail(clean.error());
    p.base = *clean;
  } else {
    p.base = preset->baseUrl;
  }
  if (p.base.empty()) return fail(i18n::t("Indiquez l'adresse du service.", "Enter the service address."));

  if (key && !os::trim_unicode(*key).empty()) {
    p.key = std::string(os::trim_unicode(*key));
  } else if (same_base(saved_base(settings.load(), *preset), p.base)) {
    p.key = secrets::get(preset->id);
  }
  // When neither the typed nor the stored key gave a value, anthropic falls back to api_key().
  if (!p.key && preset->id == "anthropic") p.key = api_key();
  return list_models(p);
}

}  // namespace zembrol::ai
