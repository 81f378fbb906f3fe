// Background watch commands: its status, a check now, and its settings with the start at login,
// the tray and the first check that follow them.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/commands.hpp"
#include "platform/platform.hpp"
#include "watch/watch_run.hpp"

namespace zembrol::commands {

Outcome watch_status(App& app, const Args&) {
  AppState& state = app.state();
  Json out = Json::object();
  out["settings"] = to_json(state.settings_store->load().watch);
  {
    // The report and the checking flag are read under the same lock, so they are reported
    // together.
    std::lock_guard lock(state.last_report_lock);
    out["report"] = state.last_report ? to_json(*state.last_report) : Json(nullptr);
    out["checking"] = state.checking.load();
  }
  return out;
}

Outcome watch_check(App& app, const Args&) {
  // Checks on the caller's thread and answers null when no report comes back.
  auto report = run_watch(app, false);
  return report ? to_json(*report) : Json(nullptr);
}

namespace {

// Clamps the threshold to 100..102400 MiB and the interval to 1..24 hours; for example, 50 MiB
// becomes 100 and 48 hours becomes 24.
WatchSettings bounded(WatchSettings w) {
  w.thresholdMib = std::clamp<std::uint64_t>(w.thresholdMib, 100, 102400);
  w.intervalHours = std::clamp<std::uint32_t>(w.intervalHours, 1, 24);
  return w;
}

}  // namespace

Outcome set_watch(App& app, const Args& args) {
  WatchSettings w;
  read_watch_settings(args.raw("settings"), w);
  w = bounded(w);
  AppState& state = app.state();
  // The clamped settings are saved before anything else. A failed save stops here, with login,
  // tray and slot untouched.
  if (auto saved = state.settings_store->update([&](Settings& s) { s.watch = w; }); !saved) return fail(saved.error());

  // A failed start-at-login change is only logged; the saved settings stand.
  if (auto login = platform::set_start_at_login(w.enabled); !login)
    std::fprintf(stderr, "Démarrage avec la session : %s\n", login.error().c_str());

  if (!w.enabled) {
    // Disabling cancels any running check and removes the tray.
    state.watch_slot.cancel();
    app.shell().remove_tray();
    return Json(nullptr);
  }
  if (auto made = app.shell().create_tray(); !made) return fail(made.error());
  app.shell().update_tray();
  bool have_report = false;
  {
    std::lock_guard lock(state.last_report_lock);
    have_report = state.last_report.has_value();
  }
  // A first check runs in the background only when no report is held yet.
  if (!have_report) app.spawn_job([&app] { (void)run_watch(app, false); });
  return Json(nullptr);
}

}  // namespace zembrol::commands
