#pragma once
// The background watch's clock (the application only, never the headless front end): every five
// minutes, a scheduled check when one is due and the computer is plugged in and left alone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/clock.hpp"
#include "watch/watch.hpp"

namespace zembrol {

class App;

namespace watch {

// The system volume has less than a tenth free; false when its space cannot be read.
bool low_disk_now();

// A scheduled check is due: the interval has passed (an interval of 0 h counts as 1), or an hour
// on a nearly full disk. A last check in the future (clock set back) counts as just now.
bool due(const WatchSettings& settings, std::uint64_t last_check_unix, std::uint64_t now_unix, bool low_disk);

// On mains power (or an undetermined supply) and no input for two minutes (or none known).
bool quiet_moment(const std::filesystem::path& power_supply_dir, std::optional<std::uint64_t> idle_seconds);
bool quiet_moment();

struct SchedulerHooks {
  std::function<std::uint64_t()> clock = unix_seconds;
  // Waits; false ends the scheduler (tests), the application's never does.
  std::function<bool(std::chrono::seconds)> sleep;
  std::function<bool()> quiet = [] { return quiet_moment(); };
  std::function<bool()> low_disk = low_disk_now;
};

}  // namespace watch

// Never returns in the application.
void watch_scheduler(App& app, const watch::SchedulerHooks& hooks = {});

}  // namespace zembrol
