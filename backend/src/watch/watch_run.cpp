#include "watch/watch_run.hpp"

#include <mutex>

#include "app/app.hpp"
#include "cleanup/cleanup_engine.hpp"
#include "cleanup/cleanup_journal.hpp"
#include "cleanup/trash_manager.hpp"
#include "core/byte_size.hpp"
#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "scan/filesystem_scanner.hpp"
#include "watch/watch_check.hpp"

namespace zembrol {

namespace watch {

using i18n::format;
using i18n::t;

Notice notification(const WatchReport& r) {
  std::string free;
  if (r.disk) {
    const std::string available = human(r.disk->value("availableBytes", std::uint64_t{0}));
    free = format(t(" Il reste {} de libre.", " {} free."), {available});
  }
  const std::string total = human(r.totalBytes);
  if (r.lowDisk)
    return {t("Disque presque plein", "Disk almost full"),
            format(t("{} de caches et de journaux peuvent être libérés sans risque.{}",
                     "{} of caches and logs can be safely freed.{}"),
                   {total, free})};
  return {format(t("{} peuvent être libérés", "{} can be freed"), {total}),
          format(t("Caches d'applications et journaux anciens, recréés au besoin.{} Ouvrez Zembrol pour nettoyer.",
                   "App caches and old logs, recreated when needed.{} Open Zembrol to clean up."),
                 {free})};
}

Notice trash_notification(std::uint64_t bytes) {
  return {format(t("La {} occupe {}", "The {} takes up {}"), {platform::trash_name(), human(bytes)}),
          t("Ce qu'elle contient occupe encore le disque. Ouvrez Zembrol pour la vider.",
            "Its contents still take up disk space. Open Zembrol to empty it.")};
}

Notice auto_clean_notification(std::uint64_t done, std::uint64_t estimated, bool bin_full, std::uint64_t bin_bytes) {
  const std::string bin = platform::trash_name();
  const std::string tail =
      bin_full ? format(t(" La {} occupe {} : videz-la depuis Zembrol pour libérer l'espace.",
                          " The {} takes up {}: empty it from Zembrol to free the space."),
                        {bin, human(bin_bytes)})
               : format(t(" Récupérables depuis la {}.", " Recoverable from the {}."), {bin});
  return {format(t("{} placés dans la {}", "{} moved to the {}"), {human(estimated), bin}),
          format(t("Nettoyage planifié : {} cache(s) et journaux anciens.{}",
                   "Scheduled cleanup: {} cache(s) and old logs.{}"),
                 {std::to_string(done), tail})};
}

}  // namespace watch

namespace {

constexpr std::uint64_t day = 86400;

std::uint64_t elapsed(std::uint64_t checked, std::uint64_t since) { return checked >= since ? checked - since : 0; }

void emit_watch(App& app, const char* kind, const WatchReport* report = nullptr) {
  Json payload = Json::object();
  payload["kind"] = kind;
  if (report) payload["report"] = to_json(*report);
  try {
    app.emit("watch", payload);
  } catch (...) {
  }
}

// Counts an automatic cleanup under way, for the exit to wait on.
class AutoCleanMark {
 public:
  explicit AutoCleanMark(AppState& s) : s_(s) {
    std::lock_guard lock(s_.auto_clean_lock);
    ++s_.auto_cleans;
  }
  ~AutoCleanMark() {
    {
      std::lock_guard lock(s_.auto_clean_lock);
      --s_.auto_cleans;
    }
    s_.auto_clean_idle.notify_all();
  }

 private:
  AppState& s_;
};

// A scheduled check's follow-up: the automatic cleanup or the size notification, then the Trash
// warning. Answers the current report.
WatchReport follow_up(App& app, const WatchReport& report, const WatchSettings& w, const watch::RunHooks& hooks) {
  AppState& state = app.state();
  WatchStore& store = *state.watch_store;
  auto notify = [&](const watch::Notice& n) { return hooks.notify ? hooks.notify(n.title, n.body) : platform::notify(n.title, n.body); };
  WatchReport current = report;
  const std::uint64_t checked = report.checkedUnix;

  if (w.enabled && w.autoClean && worth_acting(report, w.thresholdMib) && !report.items.empty()) {
    AutoCleanMark mark(state);
    std::vector<cleanup_engine::Item> items;
    for (const auto& i : report.items) items.push_back({i.path, i.fingerprint});
    // Journaled as it goes, as a cleanup of the interface is, so what it moved can always be found.
    cleanup_journal::Run journal(*state.history_log, cleanup_policy::Action::trash, items);
    const cleanup_engine::Report done = cleanup_engine::execute(
        items, cleanup_policy::Action::trash, Cancel::never(), *state.scan_index, state.roots(),
        [&](std::size_t index, const cleanup_engine::ItemResult& result) { journal.record(index, result); });
    (void)journal.finish(done, true);
    if (done.done > 0) {
      persist_index(state);
      sample_disk(*state.disk_samples, true);
      forget_in_watch(app, done);
      const std::optional<std::uint64_t> bin = trash_manager::info().bytes;
      {
        // One hold: the shortened report gets the new Trash size, never the check's older copy
        // (which would bring the cleaned paths back).
        std::lock_guard lock(state.last_report_lock);
        if (!state.last_report) state.last_report = report;
        state.last_report->trashBytes = bin;
        current = *state.last_report;
      }
      app.shell().update_tray();
      const bool full = trash_over(current, w.thresholdMib);
      if (notify(watch::auto_clean_notification(done.done, done.estimatedBytes, full, current.trashBytes.value_or(0))))
        store.update([&](WatchState& s) {
          s.lastNotifiedUnix = checked;
          if (full) s.lastTrashNotifiedUnix = checked;
        });
      try {
        app.emit("history-changed", nullptr);
      } catch (...) {
      }
    }
  } else if (w.enabled && worth_acting(report, w.thresholdMib) &&
             elapsed(checked, store.get().lastNotifiedUnix) >= day) {
    if (notify(watch::notification(report))) store.update([&](WatchState& s) { s.lastNotifiedUnix = checked; });
  }

  if (w.enabled && trash_over(current, w.thresholdMib) && elapsed(checked, store.get().lastTrashNotifiedUnix) >= day) {
    if (notify(watch::trash_notification(*current.trashBytes)))
      store.update([&](WatchState& s) { s.lastTrashNotifiedUnix = checked; });
  }
  return current;
}

}  // namespace

std::optional<WatchReport> run_watch(App& app, bool scheduled, const watch::RunHooks& hooks) {
  AppState& state = app.state();
  if (state.checking.exchange(true)) return std::nullopt;
  std::optional<WatchReport> measured;
  {
    struct Clear {
      std::atomic<bool>& flag;
      ~Clear() { flag.store(false); }
    } clear{state.checking};
    emit_watch(app, "started");
    std::uint64_t id = hooks.clock();
    if (id == 0) id = 1;
    const Cancel cancel = state.watch_slot.start(id);
    const Roots roots = state.roots();
    measured = hooks.measure ? hooks.measure(*state.scan_index, roots, cancel)
                             : watch::check(*state.scan_index, roots, cancel, hooks.clock);
  }
  if (!measured) {
    emit_watch(app, "cancelled");
    return std::nullopt;
  }
  const WatchReport report = std::move(*measured);
  state.watch_store->update([&](WatchState& s) { s.lastCheckUnix = report.checkedUnix; });
  {
    std::lock_guard lock(state.last_report_lock);
    state.last_report = report;
  }
  app.shell().update_tray();
  const WatchSettings w = state.settings_store->load().watch;
  const WatchReport current = scheduled ? follow_up(app, report, w, hooks) : report;
  emit_watch(app, "report", &current);
  return current;
}

}  // namespace zembrol
