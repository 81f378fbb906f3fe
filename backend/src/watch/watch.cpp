/*
 * Holds the watch's JSON forms, its threshold tests, WatchStore and forget_in_watch. WatchStore
 * keeps watch.json: it reads the file once at construction, rewrites it after each update under
 * its mutex, and get returns a copy. forget_in_watch trims the app's last watch report after a
 * cleanup. It edits that report under the app state's last_report_lock, then updates the tray and
 * emits the shortened report outside that lock.
 */
#include "watch/watch.hpp"

#include <set>

#include "cleanup/cleanup_engine.hpp"
#include "core/byte_size.hpp"
#include "app/app.hpp"
#include "platform/os/files.hpp"

namespace zembrol {

Json to_json(const WatchSettings& w) {
  Json j = Json::object();
  j["enabled"] = w.enabled;
  j["thresholdMib"] = w.thresholdMib;
  j["intervalHours"] = w.intervalHours;
  j["autoClean"] = w.autoClean;
  return j;
}

// The fields fill a local copy, so out changes only when the whole record reads.
Reason read_watch_settings(const Json& v, WatchSettings& out) {
  WatchSettings w;
  const Field fields[] = {
      field("enabled", w.enabled, read_bool),
      field("thresholdMib", w.thresholdMib, read_u64),
      field("intervalHours", w.intervalHours, read_u32),
      field("autoClean", w.autoClean, read_bool),
  };
  if (auto r = read_record(v, "struct WatchSettings", fields)) return r;
  out = w;
  return std::nullopt;
}

bool worth_acting(const WatchReport& r, std::uint64_t threshold_mib) {
  // 100ull << 20 is 104,857,600 bytes, that is 100 MiB.
  constexpr std::uint64_t low_disk_floor = 100ull << 20;
  // An empty report never qualifies, even when the threshold is zero.
  if (r.totalBytes == 0) return false;
  return r.totalBytes >= mib_bytes(threshold_mib) || (r.lowDisk && r.totalBytes >= low_disk_floor);
}

bool trash_over(const WatchReport& r, std::uint64_t threshold_mib) {
  // An unknown Trash size never passes. The > 0 test keeps an empty Trash from passing a threshold
  // that comes to zero bytes.
  return r.trashBytes && *r.trashBytes > 0 && *r.trashBytes >= mib_bytes(threshold_mib);
}

std::string watch_state_text(const WatchState& s) {
  Json j = Json::object();
  j["lastCheckUnix"] = s.lastCheckUnix;
  j["lastNotifiedUnix"] = s.lastNotifiedUnix;
  j["lastTrashNotifiedUnix"] = s.lastTrashNotifiedUnix;
  return j.dump();
}

WatchState parse_watch_state(std::string_view text) {
  auto parsed = parse_json(text, true);
  // Unparsable text, or a top level that is not an object, gives the all-zero default.
  if (!parsed || !parsed->is_object()) return {};
  WatchState s;
  const Field fields[] = {
      field("lastCheckUnix", s.lastCheckUnix, read_u64),
      field("lastNotifiedUnix", s.lastNotifiedUnix, read_u64),
      field("lastTrashNotifiedUnix", s.lastTrashNotifiedUnix, read_u64),
  };
  // Any field failure discards the partly filled s and returns all zeros instead.
  if (read_record(*parsed, "struct WatchState", fields)) return {};
  return s;
}

WatchStore::WatchStore(const std::filesystem::path& data_folder) : path_(data_folder / "watch.json") {
  // A missing or unreadable file leaves state_ at its all-zero default.
  if (auto text = os::read_file(path_)) state_ = parse_watch_state(*text);
}

WatchState WatchStore::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void WatchStore::update(const std::function<void(WatchState&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the lock before the write, so concurrent updates apply one after another
  // and the file gets the state after each.
  change(state_);
  (void)os::write_file_atomic(path_, watch_state_text(state_));
}

Json to_json(const WatchItem& item) {
  Json j = Json::object();
  j["path"] = item.path;
  j["fingerprint"] = item.fingerprint;
  j["name"] = item.name;
  j["allocated"] = item.allocated;
  j["category"] = item.category;
  return j;
}

Json to_json(const WatchReport& r) {
  Json j = Json::object();
  j["checkedUnix"] = r.checkedUnix;
  Json items = Json::array();
  for (const auto& i : r.items) items.push_back(to_json(i));
  j["items"] = std::move(items);
  j["totalBytes"] = r.totalBytes;
  j["disk"] = or_null(r.disk);
  j["lowDisk"] = r.lowDisk;
  j["trashBytes"] = or_null(r.trashBytes);
  return j;
}

void forget_in_watch(App& app, const cleanup_engine::Report& report) {
  AppState& state = app.state();
  WatchReport copy;
  {
    std::lock_guard lock(state.last_report_lock);
    if (!state.last_report) return;
    std::set<std::string> cleaned;
    for (const auto& item : report.items)
      if (item.outcome == cleanup_engine::Outcome::done) cleaned.insert(item.path);
    auto& items = state.last_report->items;
    // Only items whose cleanup outcome is done are removed; items with any other outcome stay
    // offered.
    std::erase_if(items, [&](const WatchItem& i) { return cleaned.count(i.path) > 0; });
    std::uint64_t total = 0;
    for (const auto& i : items) total += i.allocated;
    // totalBytes is summed again from the remaining items' allocated sizes, so it matches the
    // shortened list.
    state.last_report->totalBytes = total;
    // The copy lets the tray update and the emission run after the lock is released.
    copy = *state.last_report;
  }
  app.shell().update_tray();
  Json payload = Json::object();
  payload["kind"] = "report";
  payload["report"] = to_json(copy);
  app.emit("watch", payload);
}

}  // namespace zembrol
