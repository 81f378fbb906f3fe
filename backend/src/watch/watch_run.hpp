#pragma once
// One watch check from start to end: measured, kept as the last report, shown in the tray and the
// interface; a scheduled check then cleans by itself or notifies.
#include <functional>
#include <optional>
#include <string>

#include "core/cancel.hpp"
#include "scan/filesystem_scanner.hpp"
#include "scan/risk_classifier.hpp"
#include "core/clock.hpp"
#include "watch/watch.hpp"

namespace zembrol {

class App;

namespace watch {

struct Notice {
  std::string title;
  std::string body;
};

// The three notifications, in the current language.
Notice notification(const WatchReport& report);
Notice trash_notification(std::uint64_t bytes);
Notice auto_clean_notification(std::uint64_t done, std::uint64_t estimated, bool bin_full, std::uint64_t bin_bytes);

// What a run asks of the world; tests put their own clock and measurement in.
struct RunHooks {
  std::function<std::uint64_t()> clock = unix_seconds;
  // Empty: watch::check with the clock.
  std::function<std::optional<WatchReport>(IndexCell&, const Roots&, const Cancel&)> measure;
  // Shows a notification; whether it was shown.
  std::function<bool(const std::string& title, const std::string& body)> notify;
};

}  // namespace watch

// Blocking. Nothing when another check is measuring (and then nothing at all happens) or when the
// check was cancelled; else the final report. Only a scheduled run cleans or notifies.
std::optional<WatchReport> run_watch(App& app, bool scheduled, const watch::RunHooks& hooks = {});

}  // namespace zembrol
