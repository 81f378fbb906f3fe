// Cleanup, Trash and restore commands, and the cleanup job.
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "cleanup/cleanup_engine.hpp"
#include "cleanup/cleanup_journal.hpp"
#include "cleanup/cleanup_policy.hpp"
#include "scan/filesystem_scanner.hpp"
#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "app/commands.hpp"
#include "cleanup/restore.hpp"
#include "cleanup/trash_manager.hpp"
#include "watch/watch.hpp"

namespace zembrol::commands {

namespace {

using cleanup_engine::Item;
using cleanup_engine::Report;

// Runs the cleanup on a job thread. Each item result is journaled, tallied and emitted as it
// arrives. The run is then closed in the journal and "done" is sent, and the shared state is
// refreshed if anything was removed.
void cleanup_job(App& app, std::vector<Item> items, cleanup_policy::Action action, Cancel cancel,
                 std::uint64_t op_id, cleanup_journal::Run& journal) {
  AppState& state = app.state();
  const Roots roots = state.roots();

  // What was handled so far, so that a run that breaks off still journals what it removed.
  Report handled;
  handled.action = action;
  // Done and failed items both add their allocated bytes to estimatedBytes; skipped items add
  // nothing. For example, one done item of 4096 bytes and one skipped item give done 1 and
  // estimatedBytes 4096.
  auto callback = [&](std::size_t index, const cleanup_engine::ItemResult& result) {
    // Journaled before anything else: once it is written, the item can be found again.
    journal.record(index, result);
    handled.items.push_back(result);
    switch (result.outcome) {
      case cleanup_engine::Outcome::done:
        ++handled.done;
        handled.estimatedBytes += result.allocated;
        break;
      case cleanup_engine::Outcome::skipped: ++handled.skipped; break;
      case cleanup_engine::Outcome::failed:
        ++handled.failed;
        handled.estimatedBytes += result.allocated;
        break;
    }
    Json payload = Json::object();
    payload["index"] = index;
    payload["kind"] = "item";
    payload["opId"] = op_id;
    payload["result"] = cleanup_engine::to_json(result);
    app.emit("cleanup", sorted(payload));
  };

  Report report;
  std::exception_ptr broke;
  try {
    report = cleanup_engine::execute(items, action, cancel, *state.scan_index, roots, callback);
  } catch (...) {
    // If execute throws, the tally built by the callback becomes the report. It is marked
    // cancelled when fewer items were handled than were asked, for example 3 of 5.
    broke = std::current_exception();
    report = handled;
    report.cancelled = report.items.size() < items.size();
  }

  // The journal is closed even after a throw. Its error, if any, travels with "done" instead of
  // failing the run.
  const auto journal_error = journal.finish(report);
  Json payload = Json::object();
  payload["kind"] = "done";
  if (journal_error) payload["journalError"] = *journal_error;
  payload["opId"] = op_id;
  payload["report"] = cleanup_engine::to_json(report);
  app.emit("cleanup", sorted(payload));

  // The index, the disk sample and the watch are refreshed only when something was actually
  // removed.
  if (cleanup_engine::removed_anything(report)) {
    persist_index(state);
    sample_disk(*state.disk_samples, true);
    forget_in_watch(app, report);
  }
  // The exception is rethrown only after the journal, the event and the refresh are done, so
  // spawn_job's handler logs it last.
  if (broke) std::rethrow_exception(broke);
}

}  // namespace

// Decodes into a throwaway item only to obtain the reason.
Reason check_item(const Json& v) {
  Item i;
  return cleanup_engine::read_item(v, i);
}

Outcome simulate_cleanup(App& app, const Args& args) {
  const Roots roots = app.state().roots();
  std::vector<Item> items;
  // The decoders' results are not checked here. Per the commands header, check_item refuses bad
  // records before a command runs.
  cleanup_engine::read_items(args.raw("items"), items);
  cleanup_policy::Action action{};
  cleanup_policy::read_action(args.raw("action"), action);
  IndexCell& cell = *app.state().scan_index;
  // The index is read under its shared lock for the whole simulation.
  std::shared_lock lock(cell.lock);
  return cleanup_engine::to_json(cleanup_engine::simulate(items, action, roots, cell.index.get()));
}

Outcome start_cleanup(App& app, const Args& args) {
  std::vector<Item> items;
  cleanup_engine::read_items(args.raw("items"), items);
  cleanup_policy::Action action{};
  cleanup_policy::read_action(args.raw("action"), action);
  // Only a permanent removal needs the confirmation, and the typed text must match the word
  // exactly.
  if (action == cleanup_policy::Action::remove) {
    const std::string word = cleanup_policy::delete_confirmation();
    if (args.text("confirmation") != word)
      return fail(i18n::format(i18n::t("Saisissez « {} » pour confirmer la suppression définitive.",
                                       "Type “{}” to confirm permanent deletion."),
                               {word}));
  }
  // The journal is started before anything else: a permanent deletion that could not be recorded
  // does not start at all.
  auto journal = std::make_shared<cleanup_journal::Run>(*app.state().history_log, action, items);
  // For the other actions, a journal that could not start does not stop the run.
  if (action == cleanup_policy::Action::remove && journal->start_error())
    return fail(i18n::format(i18n::t("L'historique ne peut pas être écrit ({}) : la suppression définitive n'a pas "
                                     "été lancée.",
                                     "The history cannot be written ({}): the permanent deletion was not started."),
                             {*journal->start_error()}));
  const std::uint64_t op_id = args.u64("opId");
  Cancel cancel = app.state().cleanup_slot.start(op_id);
  // The journal is held by a shared pointer, so it lives on in the job after the command returns.
  app.spawn_job([&app, items = std::move(items), action, cancel, op_id, journal]() mutable {
    cleanup_job(app, std::move(items), action, cancel, op_id, *journal);
  });
  return Json(nullptr);
}

Outcome trash_info(App&, const Args&) { return trash_manager::to_json(trash_manager::info()); }

Outcome empty_trash(App& app, const Args&) {
  auto emptied = trash_manager::empty(trash_manager::locations());
  if (!emptied) return fail(emptied.error());
  // What went is journaled even when the emptying stopped part way: it is gone for good.
  if (!emptied->error || emptied->removed > 0) {
    Json entry = Json::object();
    entry["freedBytes"] = emptied->freedBytes;
    entry["items"] = emptied->removed;
    entry["kind"] = "emptyTrash";
    (void)app.state().history_log->append(entry);
  }
  if (emptied->error) {
    // With nothing removed the raw error is returned; otherwise the partial-emptying text.
    if (emptied->removed == 0) return fail(*emptied->error);
    return fail(trash_manager::partial_text(*emptied));
  }
  trash_manager::EmptyResult result;
  result.freedBytes = emptied->freedBytes;
  // On success, items carries the listed count, not the removed count.
  result.items = emptied->listed;
  return trash_manager::to_json(result);
}

Outcome trashed_items(App& app, const Args&) {
  Json out = Json::array();
  for (const auto& t : restore::trashed(app.state().history_log->list())) out.push_back(restore::to_json(t));
  return out;
}

Outcome restore_item(App& app, const Args& args) {
  // Restores the item named by path from the journal's record, looking in the current Trash
  // locations.
  auto done = restore::restore_item(*app.state().history_log, args.text("path"), trash_manager::locations());
  if (!done) return fail(done.error());
  return Json(nullptr);
}

}  // namespace zembrol::commands
