#pragma once
// The user's lasting choices, one record in settings.json. Loading never fails (a missing or
// damaged file reads as the defaults); the store caches nothing, so the next load anywhere sees
// what was saved.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/global_cleanup.hpp"
#include "core/json_io.hpp"
#include "watch/watch.hpp"

namespace zembrol {

struct Settings {
  std::optional<GlobalConfig> globalCleanup;
  bool aiConsent = false;
  std::string aiConsentProvider;
  std::string aiProvider;
  std::string aiBaseUrl;
  std::string aiModel;
  bool aiShowNames = false;
  std::vector<std::string> exclusions;
  WatchSettings watch;
  std::string language;
  std::string profile;
};

Json to_json(const Settings& s);
Reason read_settings(const Json& v, Settings& out);
// The text of settings.json: two-space indentation, no final newline.
std::string settings_file_text(const Settings& s);
// Decodes the file's text; duplicate keys, a byte-order mark or trailing text fail.
std::optional<Settings> parse_settings_file(std::string_view text);

class SettingsStore {
 public:
  explicit SettingsStore(const std::filesystem::path& data_folder);

  Settings load() const;
  Status save(const Settings& s) const;

  // Load, change, save under one hold of the lock, so two setters cannot lose each other's change.
  template <class F>
  Status update(F&& change) const {
    std::lock_guard lock(mutex_);
    Settings s = load_locked();
    change(s);
    return save_locked(s);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  Settings load_locked() const;
  Status save_locked(const Settings& s) const;

  std::filesystem::path path_;
  mutable std::recursive_mutex mutex_;
};

// The profile in force: a fixed choice ("general", "dev") wins, else "dev" when the machine shows
// developer signals.
std::string resolve_profile(std::string_view choice, const std::vector<std::string>& signals);

// Keeps the absolute paths only, sorted by bytes, without duplicates.
std::vector<std::string> clean_exclusions(const std::vector<std::string>& paths);

}  // namespace zembrol
