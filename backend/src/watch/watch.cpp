#include "watch/watch.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <set>

#include "cleanup/cleanup_engine.hpp"
#include "core/i18n.hpp"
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

std::uint64_t watch::now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::string human(std::uint64_t bytes) {
  static const char* const fr[] = {"octets", "Kio", "Mio", "Gio", "Tio"};
  static const char* const en[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  const char* const* units = i18n::en() ? en : fr;
  if (bytes < 1024) return std::to_string(bytes) + " " + units[0];
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 1;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  // to_chars rounds the exact binary value to nearest, ties to even, which is the rule wanted
  // here; unlike printf it never reads the process locale, which a window toolkit sets from the
  // system (a French system would otherwise print "1,5 GiB" in English).
  char buf[64];
  auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  std::string number(buf, written.ptr);
  if (number.size() >= 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
  if (!i18n::en()) {
    for (char& c : number)
      if (c == '.') c = ',';
  }
  return number + " " + units[unit];
}

std::uint64_t threshold_bytes(std::uint64_t mib) { return mib > (UINT64_MAX >> 20) ? UINT64_MAX : mib << 20; }

bool worth_acting(const WatchReport& r, std::uint64_t threshold_mib) {
  constexpr std::uint64_t low_disk_floor = 100ull << 20;
  if (r.totalBytes == 0) return false;
  return r.totalBytes >= threshold_bytes(threshold_mib) || (r.lowDisk && r.totalBytes >= low_disk_floor);
}

bool trash_over(const WatchReport& r, std::uint64_t threshold_mib) {
  return r.trashBytes && *r.trashBytes > 0 && *r.trashBytes >= threshold_bytes(threshold_mib);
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
  if (!parsed || !parsed->is_object()) return {};
  WatchState s;
  const Field fields[] = {
      field("lastCheckUnix", s.lastCheckUnix, read_u64),
      field("lastNotifiedUnix", s.lastNotifiedUnix, read_u64),
      field("lastTrashNotifiedUnix", s.lastTrashNotifiedUnix, read_u64),
  };
  if (read_record(*parsed, "struct WatchState", fields)) return {};
  return s;
}

WatchStore::WatchStore(const std::filesystem::path& data_folder) : path_(data_folder / "watch.json") {
  if (auto text = os::read_file(path_)) state_ = parse_watch_state(*text);
}

WatchState WatchStore::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void WatchStore::update(const std::function<void(WatchState&)>& change) {
  std::lock_guard lock(mutex_);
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
    std::erase_if(items, [&](const WatchItem& i) { return cleaned.count(i.path) > 0; });
    std::uint64_t total = 0;
    for (const auto& i : items) total += i.allocated;
    state.last_report->totalBytes = total;
    copy = *state.last_report;
  }
  app.shell().update_tray();
  Json payload = Json::object();
  payload["kind"] = "report";
  payload["report"] = to_json(copy);
  app.emit("watch", payload);
}

}  // namespace zembrol
