/*
 * Converts the settings record to and from JSON and keeps it in one file in the data folder,
 * guarded by a recursive mutex. Saving turns the record into an ordered object, writes it with
 * two-space indentation and writes the file atomically through a temporary file beside it. Loading
 * reads the file, parses it strictly and decodes it, falling back to the defaults on any failure.
 * The public load and save each take the lock and call the unlocked bodies, which update also
 * calls while holding the lock once. Two helpers resolve the profile in force and tidy exclusion
 * lists.
 */
#include "core/settings_manager.hpp"

#include <algorithm>

#include "platform/os/files.hpp"

namespace zembrol {

namespace fs = std::filesystem;

// Keys are written in the record's declaration order; an absent globalCleanup is written as null,
// which read_optional_global reads back as absent.
Json to_json(const Settings& s) {
  Json j = Json::object();
  j["globalCleanup"] = s.globalCleanup ? to_json(*s.globalCleanup) : Json(nullptr);
  j["aiConsent"] = s.aiConsent;
  j["aiConsentProvider"] = s.aiConsentProvider;
  j["aiProvider"] = s.aiProvider;
  j["aiBaseUrl"] = s.aiBaseUrl;
  j["aiModel"] = s.aiModel;
  j["aiShowNames"] = s.aiShowNames;
  j["exclusions"] = s.exclusions;
  j["watch"] = to_json(s.watch);
  j["language"] = s.language;
  j["profile"] = s.profile;
  return j;
}

namespace {

// A null clears the value; anything else is decoded into a local first, so a refused value leaves
// `out` unchanged.
Reason read_optional_global(const Json& v, std::optional<GlobalConfig>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  GlobalConfig c;
  if (auto e = read_global_config(v, c)) return e;
  out = std::move(c);
  return std::nullopt;
}

}  // namespace

// Decodes into a fresh record and moves it into `out` only when every field was accepted. Keys
// missing from the object keep the defaults of Settings. The Field readers hold references to `s`,
// so the array must not outlive it.
Reason read_settings(const Json& v, Settings& out) {
  Settings s;
  const Field fields[] = {
      field("globalCleanup", s.globalCleanup, read_optional_global),
      field("aiConsent", s.aiConsent, read_bool),
      field("aiConsentProvider", s.aiConsentProvider, read_text),
      field("aiProvider", s.aiProvider, read_text),
      field("aiBaseUrl", s.aiBaseUrl, read_text),
      field("aiModel", s.aiModel, read_text),
      field("aiShowNames", s.aiShowNames, read_bool),
      field("exclusions", s.exclusions, read_texts),
      field("watch", s.watch, read_watch_settings),
      field("language", s.language, read_text),
      field("profile", s.profile, read_text),
  };
  if (auto e = read_record(v, "struct Settings", fields)) return e;
  out = std::move(s);
  return std::nullopt;
}

std::string settings_file_text(const Settings& s) { return to_json(s).dump(2); }

// A parse error and a decode error both give nothing, which load_locked turns into the defaults.
std::optional<Settings> parse_settings_file(std::string_view text) {
  auto parsed = parse_json(text, true);
  if (!parsed) return std::nullopt;
  Settings s;
  if (read_settings(*parsed, s)) return std::nullopt;
  return s;
}

SettingsStore::SettingsStore(const fs::path& data_folder) : path_(data_folder / "settings.json") {}

Settings SettingsStore::load() const {
  std::lock_guard lock(mutex_);
  return load_locked();
}

Status SettingsStore::save(const Settings& s) const {
  std::lock_guard lock(mutex_);
  return save_locked(s);
}

// A missing file and an unreadable file look the same to the caller: both give the defaults.
Settings SettingsStore::load_locked() const {
  auto text = os::read_file(path_);
  if (!text) return Settings{};
  return parse_settings_file(*text).value_or(Settings{});
}

Status SettingsStore::save_locked(const Settings& s) const {
  fs::path temp = path_;
  // For "settings.json" this gives "settings.json.tmp" in the same folder.
  temp.replace_extension("json.tmp");
  return os::write_file_atomic(path_, settings_file_text(s), temp);
}

// For example, choice "auto" with signals {"node"} gives "dev", and an empty choice with no
// signals gives "general".
std::string resolve_profile(std::string_view choice, const std::vector<std::string>& signals) {
  if (choice == "general" || choice == "dev") return std::string(choice);
  return signals.empty() ? "general" : "dev";
}

// For example, {"/b", "rel", "", "/a", "/b"} keeps {"/a", "/b"}. Sorting must come first because
// std::unique only removes adjacent duplicates.
std::vector<std::string> clean_exclusions(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths)
    if (!p.empty() && p.front() == '/') kept.push_back(p);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

}  // namespace zembrol
