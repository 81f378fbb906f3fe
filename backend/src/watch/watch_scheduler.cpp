#include "watch/watch_scheduler.hpp"

#include <thread>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "watch/watch_check.hpp"
#include "watch/watch_run.hpp"

namespace zembrol {

namespace watch {

bool low_disk_now() {
  auto space = platform::disk_space(platform::system_volume());
  return space && low_disk(space->total, space->available);
}

bool due(const WatchSettings& settings, std::uint64_t last_check_unix, std::uint64_t now_unix, bool low_disk) {
  const std::uint64_t elapsed = now_unix > last_check_unix ? now_unix - last_check_unix : 0;
  if (!settings.enabled) return false;
  const std::uint64_t interval = std::uint64_t{settings.intervalHours == 0 ? 1u : settings.intervalHours} * 3600;
  return elapsed >= interval || (low_disk && elapsed >= 3600);
}

bool quiet_moment(const std::filesystem::path& power_supply_dir, std::optional<std::uint64_t> idle_seconds) {
  if (platform::on_battery(power_supply_dir)) return false;
  return !idle_seconds || *idle_seconds >= 120;
}

bool quiet_moment() { return quiet_moment("/sys/class/power_supply", platform::idle_seconds()); }

}  // namespace watch

void watch_scheduler(App& app, const watch::SchedulerHooks& hooks) {
  auto sleep = [&](std::chrono::seconds s) {
    if (hooks.sleep) return hooks.sleep(s);
    std::this_thread::sleep_for(s);
    return true;
  };
  AppState& state = app.state();
  if (!sleep(std::chrono::seconds(120))) return;
  for (;;) {
    const WatchSettings settings = state.settings_store->load().watch;
    const std::uint64_t last = state.watch_store->get().lastCheckUnix;
    const std::uint64_t now_unix = hooks.clock();
    const bool low = hooks.low_disk();
    if (settings.enabled && watch::due(settings, last, now_unix, low) && hooks.quiet()) {
      watch::RunHooks run;
      run.clock = hooks.clock;
      (void)run_watch(app, true, run);
    }
    if (!sleep(std::chrono::seconds(300))) return;
  }
}

}  // namespace zembrol
