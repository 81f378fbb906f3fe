/*
 * Resolves the stored AI settings against the preset table into a Provider, checks addresses and
 * model names, and carries out the AI settings commands. ai_provider is the central step:
 * ai_status_of, ai_ready and saved_base all call it, so each reads the settings and the credential
 * store anew. An empty provider id is read as "anthropic" everywhere through or_anthropic, so a
 * choice or consent stored as "" matches the anthropic row. ai_ready checks consent before set-up,
 * so a user without consent sees the consent text first.
 */
#include "ai/ai_settings.hpp"

#include "ai/ai_env.hpp"
#include "ai/ai_http.hpp"
#include "core/i18n.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "platform/secrets.hpp"

namespace zembrol::ai {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Returns a reference either to a static string or to the argument itself, so the result must not
// outlive `id`.
const std::string& or_anthropic(const std::string& id) {
  static const std::string anthropic = "anthropic";
  return id.empty() ? anthropic : id;
}

// A local preset accepts a user address even when its row is not marked editable.
bool address_editable(const Preset& p) { return p.urlEditable || p.region == "local"; }

// An empty base is what ai_provider leaves for a refused stored address, so such a provider counts
// as not configured. A key is required only when the preset says so.
bool configured(const Provider& p, const Preset& preset) {
  return !p.base.empty() && !p.model.empty() && (!preset.needsKey || p.key.has_value());
}

// U+0000–U+001F and U+007F–U+009F; the text is valid UTF-8 (it came from JSON).
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The two-byte UTF-8 form of U+0080–U+009F is 0xC2 followed by 0x80–0x9F; U+0085, for
    // instance, is C2 85.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::string invalid_address_text() {
  return i18n::t(
      "Adresse du service invalide : elle doit commencer par https:// (ou http://localhost pour un modèle local).",
      "Invalid service address: it must start with https:// (or http://localhost for a local model).");
}

std::string Provider::url(std::string_view path) const {
  return std::string(without_trailing_slashes(base)) + "/" + std::string(path);
}

bool Provider::local() const { return is_local(base); }

bool is_local(std::string_view address) {
  if (!starts_with(address, "http://") && !starts_with(address, "https://")) return false;
  auto url = http::parse_url(address);
  if (!url || url->userinfo || url->query || url->fragment) return false;
  return url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]";
}

Result<std::string> check_base_url(std::string_view address) {
  // Trimming comes before removing slashes, so the returned address never ends in "/".
  std::string_view s = without_trailing_slashes(os::trim_unicode(address));
  auto refused = [] { return fail(invalid_address_text()); };
  if (s.empty()) return refused();
  // Plain http passes only when is_local accepts the whole address.
  if (!starts_with(s, "https://") && !(starts_with(s, "http://") && is_local(s))) return refused();
  // The 300 limit counts bytes.
  if (s.size() > 300 || os::has_unicode_space(s)) return refused();
  // The scheme checks above guarantee a "://", so `after` starts just past the scheme.
  auto after = s.substr(s.find("://") + 3);
  // libcurl reads "https:///x" as the host x: an address must name its host where it is written.
  if (after.substr(0, after.find("://")).empty() || after.front() == '/') return refused();
  auto url = http::parse_url(s);
  if (!url || url->host.empty() || url->userinfo || url->query || url->fragment) return refused();
  return std::string(s);
}

std::optional<std::string> api_key() {
  auto v = env_setting("ANTHROPIC_API_KEY");
  // A value that is not UTF-8 is treated as unset rather than cleaned.
  if (!v || !os::is_utf8(*v)) return std::nullopt;
  std::string key(os::trim_unicode(*v));
  if (key.empty()) return std::nullopt;
  return key;
}

std::string display_label(const Preset& p) {
  if (p.id == "custom") return i18n::t("Autre service compatible OpenAI", "Other OpenAI-compatible service");
  return p.label;
}

Provider ai_provider(const Settings& s) {
  const Preset& preset = preset_of(or_anthropic(s.aiProvider));
  Provider p;
  p.id = preset.id;
  p.label = display_label(preset);
  p.format = preset.format;
  // The stored address counts only for an editable preset. If it is refused now, base stays empty,
  // so the provider is not configured; the preset's address is not used instead.
  if (!s.aiBaseUrl.empty() && address_editable(preset))
    p.base = check_base_url(s.aiBaseUrl) ? s.aiBaseUrl : std::string();
  else
    p.base = preset.baseUrl;
  std::string model(os::trim_unicode(s.aiModel));
  // A blank model name falls back to the preset's default.
  p.model = model.empty() ? preset.defaultModel : model;
  p.key = secrets::get(preset.id);
  // Only the anthropic row falls back to the ANTHROPIC_API_KEY value when the credential store
  // holds no key.
  if (!p.key && preset.id == "anthropic") p.key = api_key();
  return p;
}

std::string saved_base(const Settings& s, const Preset& p) {
  // Only the chosen preset can have a user address; every other preset reports its table address.
  if (preset_of(or_anthropic(s.aiProvider)).id == p.id) return ai_provider(s).base;
  return p.baseUrl;
}

bool same_base(std::string_view a, std::string_view b) {
  return without_trailing_slashes(a) == without_trailing_slashes(b);
}

bool consent_holds(const Settings& s) {
  // Choosing another provider keeps aiConsent set, but consent stops holding until set_consent
  // records the new provider.
  return s.aiConsent && or_anthropic(s.aiConsentProvider) == or_anthropic(s.aiProvider);
}

Json ai_status_of(const Settings& s) {
  Provider p = ai_provider(s);
  const Preset& preset = preset_of(p.id);
  Json j = Json::object();
  j["configured"] = configured(p, preset);
  j["consent"] = consent_holds(s);
  j["provider"] = p.id;
  j["label"] = p.label;
  j["model"] = p.model;
  j["baseUrl"] = p.base;
  j["needsKey"] = preset.needsKey;
  // Only a hint from secrets::hint is exposed; the key itself is never placed in the status.
  j["keyHint"] = p.key ? Json(secrets::hint(*p.key)) : Json(nullptr);
  j["region"] = preset.region;
  j["policy"] = preset.policy;
  j["showNames"] = s.aiShowNames;
  return j;
}

Result<Provider> ai_ready(const SettingsStore& store) {
  Settings s = store.load();
  if (!consent_holds(s))
    return fail(i18n::t(
        "L'assistant IA n'est pas activé pour ce fournisseur : donnez votre accord dans Paramètres › Assistant IA.",
        "The AI assistant is not enabled for this provider: give your consent in Settings › AI assistant."));
  Provider p = ai_provider(s);
  if (!configured(p, preset_of(p.id)))
    return fail(i18n::t(
        "Assistant IA incomplet : choisissez un fournisseur, un modèle et, s'il en faut une, une clé API dans "
        "Paramètres › Assistant IA.",
        "AI assistant not set up: choose a provider, a model and, if needed, an API key in Settings › AI assistant."));
  return p;
}

Result<Json> configure(const SettingsStore& store, std::string_view provider, std::string_view base_url,
                       std::string_view model_in, const std::optional<std::string>& key) {
  // An unknown id fails before anything is stored.
  const Preset* preset = find_preset(provider);
  if (!preset) return fail(unknown_provider_text());
  std::string base;
  // A blank address, or any address for a non-editable preset, is saved as empty, which makes
  // ai_provider use the preset's own address.
  if (address_editable(*preset) && !os::trim_unicode(base_url).empty()) {
    auto clean = check_base_url(base_url);
    if (!clean) return fail(clean.error());
    base = *clean;
  }
  std::string model(os::trim_unicode(model_in));
  // The 200 limit counts bytes after trimming. A blank model is accepted and saved empty, which
  // selects the default model.
  if (model.size() > 200 || has_control(model)) return fail(i18n::t("Nom de modèle invalide.", "Invalid model name."));
  // Without a key the stored one is left as it is. The key is stored before the settings update,
  // so it stays stored if that update fails.
  if (key) {
    if (key->size() > 500) return fail(i18n::t("Clé API trop longue.", "API key too long."));
    if (auto stored = secrets::set(preset->id, *key); !stored) return fail(stored.error());
  }
  Settings saved;
  auto done = store.update([&](Settings& s) {
    s.aiProvider = preset->id;
    s.aiBaseUrl = base;
    s.aiModel = model;
    // The settings as written are copied out, so the status returned reflects them without another
    // load.
    saved = s;
  });
  if (!done) return fail(done.error());
  return ai_status_of(saved);
}

Status set_consent(const SettingsStore& store, bool consent) {
  return store.update([consent](Settings& s) {
    s.aiConsent = consent;
    // The provider the consent applies to is recorded in the same update, which is what
    // consent_holds compares against.
    s.aiConsentProvider = or_anthropic(s.aiProvider);
  });
}

Status set_show_names(const SettingsStore& store, bool show) {
  return store.update([show](Settings& s) { s.aiShowNames = show; });
}

Status open_policy(const SettingsStore& store) {
  Settings s = store.load();
  // The stored provider is used, not the current one of any pending request; an empty id means the
  // anthropic row.
  const Preset& preset = preset_of(or_anthropic(s.aiProvider));
  if (preset.policy.empty())
    return fail(i18n::t("Pas de politique de confidentialité pour ce service.", "No privacy policy for this service."));
  if (auto opened = platform::open_url(preset.policy); !opened)
    return fail(i18n::format(i18n::t("Navigateur introuvable : {}", "No web browser found: {}"), {opened.error()}));
  return ok();
}

}  // namespace zembrol::ai
