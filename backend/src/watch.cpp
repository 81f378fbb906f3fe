/*
 * Writes and reads the watch settings as JSON, and formats byte counts in binary units with French
 * or English names and decimal marks by the current language.
 */
#include "watch.hpp"

#include <cmath>
#include <cstdio>

#include "i18n.hpp"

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
  // The fields fill a local copy, so out is left untouched when any field fails.
  if (auto r = read_record(v, "struct WatchSettings", fields)) return r;
  out = w;
  return std::nullopt;
}

std::string human(std::uint64_t bytes) {
  static const char* const fr[] = {"octets", "Kio", "Mio", "Gio", "Tio"};
  static const char* const en[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  const char* const* units = i18n::en() ? en : fr;
  // Below 1024 the exact count is shown. From there the value is divided by 1024 until it is under
  // 1024 or reaches TiB. So 1536 gives "1.5 KiB" ("1,5 Kio"), while 1048575 gives "1024 KiB",
  // since rounding comes after the unit is chosen.
  if (bytes < 1024) return std::to_string(bytes) + " " + units[0];
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 1;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  // printf rounds the exact binary value to nearest, ties to even, which is the rule wanted here.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  std::string number(buf);
  if (number.size() >= 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
  if (!i18n::en()) {
    for (char& c : number)
      if (c == '.') c = ',';
  }
  return number + " " + units[unit];
}

}  // namespace zembrol
