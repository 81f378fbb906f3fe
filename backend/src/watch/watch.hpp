#pragma once
// The background watch: its settings, its state file watch.json, the report of a check and the
// threshold rules.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"

namespace zembrol {

struct WatchSettings {
  bool enabled = false;
  std::uint64_t thresholdMib = 1024;
  std::uint32_t intervalHours = 6;
  bool autoClean = false;
};

Json to_json(const WatchSettings& w);

Reason read_watch_settings(const Json& v, WatchSettings& out);

// One reclaimable item of a watch report.
struct WatchItem {
  std::string path;
  std::string fingerprint;
  std::string name;
  std::uint64_t allocated = 0;
  std::string category;
};

// The report of one watch check, as the tray and the status read it.
struct WatchReport {
  std::uint64_t checkedUnix = 0;
  std::vector<WatchItem> items;
  std::uint64_t totalBytes = 0;
  std::optional<Json> disk;  // the system volume's Disk record, none when unreadable
  bool lowDisk = false;
  std::optional<std::uint64_t> trashBytes;
};

Json to_json(const WatchItem& item);
Json to_json(const WatchReport& report);

// A report worth a notification or an automatic cleanup: at least the threshold, or 100 MiB on a
// nearly full disk. Nothing found is never worth acting on, whatever the threshold.
bool worth_acting(const WatchReport& report, std::uint64_t threshold_mib);
// The Trash is known, not empty and at least the threshold.
bool trash_over(const WatchReport& report, std::uint64_t threshold_mib);

// When the watch last checked and notified, in Unix seconds, 0 for never.
struct WatchState {
  std::uint64_t lastCheckUnix = 0;
  std::uint64_t lastNotifiedUnix = 0;
  std::uint64_t lastTrashNotifiedUnix = 0;
  bool operator==(const WatchState&) const = default;
};

// Compact JSON, keys in declaration order, no final newline.
std::string watch_state_text(const WatchState& s);
// A missing key reads as 0; anything else that is not three unsigned integers once each (a key
// twice, a negative, fractional or null value, text that is not UTF-8 or not JSON) reads as all 0.
WatchState parse_watch_state(std::string_view text);

// watch.json: read once when made, rewritten at every change. The lock covers the write, so the
// file always ends with the later of two updates; a failed write keeps the change in memory.
class WatchStore {
 public:
  explicit WatchStore(const std::filesystem::path& data_folder);
  const std::filesystem::path& path() const { return path_; }

  WatchState get() const;
  void update(const std::function<void(WatchState&)>& change);

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  WatchState state_;
};


class App;
namespace cleanup_engine {
struct Report;
}

// Takes the paths a cleanup removed out of the last watch report, so the tray and the watch card
// stop offering them; shows and announces the shortened report. Nothing without a report.
void forget_in_watch(App& app, const cleanup_engine::Report& report);

}  // namespace zembrol
