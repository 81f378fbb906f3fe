#pragma once
// The user's AI choices turned into a usable provider, the status the interface shows, the gate
// every request passes, and the settings commands. The key of each provider lives only in the
// credential store; nothing here is cached, so every call reads the settings and the key afresh.
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_presets.hpp"
#include "core/json_io.hpp"
#include "core/result.hpp"
#include "core/settings_manager.hpp"

namespace zembrol::ai {

// The provider of one request or test. In memory only: never sent, never stored.
struct Provider {
  std::string id;
  std::string label;
  std::string base;
  std::string model;
  std::optional<std::string> key;
  Format format = Format::openAi;

  // The base without its trailing "/", then "/" and the path.
  std::string url(std::string_view path) const;
  bool local() const;
};

// The settings' choices resolved against the table. A stored address that is refused today counts
// as no address. Never fails.
Provider ai_provider(const Settings& s);

// ANTHROPIC_API_KEY (environment or .env), trimmed; none when unset, not UTF-8 or blank.
std::optional<std::string> api_key();

// http(s) to localhost, 127.0.0.1 or [::1] exactly, as libcurl parses the address.
bool is_local(std::string_view address);

// The address trimmed and without trailing "/", or the invalid-address text: https, or http to
// this computer; at most 300 bytes; no white space; a host; no user name, query or fragment.
Result<std::string> check_base_url(std::string_view address);

// Two addresses that differ at most in trailing "/".
bool same_base(std::string_view a, std::string_view b);

// The consent was given for the provider chosen now.
bool consent_holds(const Settings& s);

// Keys: configured, consent, provider, label, model, baseUrl, needsKey, keyHint, region, policy,
// showNames.
Json ai_status_of(const Settings& s);

// The gate: the provider when consent holds and it is fully configured, else the consent text or
// the set-up text (consent is asked first).
Result<Provider> ai_ready(const SettingsStore& store);

// The label a provider is shown with: the custom row's follows the language.
std::string display_label(const Preset& p);

// The address a stored key of this preset was saved with: the resolved address when it is the
// chosen provider, else the preset's own.
std::string saved_base(const Settings& s, const Preset& p);

// ai_configure: checks, then the key, then provider, address and model saved together.
Result<Json> configure(const SettingsStore& store, std::string_view provider, std::string_view base_url,
                       std::string_view model, const std::optional<std::string>& key);
Status set_consent(const SettingsStore& store, bool consent);
Status set_show_names(const SettingsStore& store, bool show);
// Opens the stored provider's privacy page in the browser.
Status open_policy(const SettingsStore& store);

// "Adresse du service invalide : …" / "Invalid service address: …"
std::string invalid_address_text();

}  // namespace zembrol::ai
