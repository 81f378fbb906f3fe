#pragma once
// The background watch: its settings record and the size text used in the backend's own messages.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

// The threshold in bytes: `mib` × 1,048,576, the largest count when that does not fit.
std::uint64_t threshold_bytes(std::uint64_t mib);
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

// The store of watch.json.
class WatchStore {
 public:
  explicit WatchStore(const std::filesystem::path& data_folder) : path_(data_folder / "watch.json") {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

namespace watch {
// Seconds since the Unix epoch from the system clock; 0 when the clock is earlier.
std::uint64_t now();
}  // namespace watch

// A byte count as "1,5 Kio" / "1.5 KiB" in the current language (powers of 1024, one decimal,
// the unit chosen before rounding).
std::string human(std::uint64_t bytes);

class App;
namespace cleanup_engine {
struct Report;
}

// Takes the paths a cleanup removed out of the last watch report, so the tray and the watch card
// stop offering them; shows and announces the shortened report. Nothing without a report.
void forget_in_watch(App& app, const cleanup_engine::Report& report);

}  // namespace zembrol
