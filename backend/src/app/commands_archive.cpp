// Compression and archiving commands: the destinations, the verified copy, the compression
// estimate, the verified ZIP archive and in-place compression, each long job on a thread of its
// own reporting through its event.
#include <mutex>
#include <system_error>

#include "app/commands.hpp"
#include "archive/archive.hpp"
#include "archive/compression.hpp"
#include "archive/compressor.hpp"
#include "archive/inplace.hpp"
#include "core/i18n.hpp"

namespace zembrol::commands {

namespace {

// Every archive and compression event starts with kind and opId, so the page can match it to its
// operation.
Json event(std::uint64_t op_id, const char* kind) {
  Json j = Json::object();
  j["kind"] = kind;
  j["opId"] = op_id;
  return j;
}

// Any exception from delivery is swallowed, so a job never stops because an event was lost.
void emit_sorted(App& app, const char* name, const Json& payload) {
  try {
    app.emit(name, sorted(payload));
  } catch (...) {
  }
}

// The callback holds the App by reference. It stays valid because the App destructor waits for
// every job.
compression::Throttled::Emit compression_events(App& app) {
  return [&app](const Json& payload) { emit_sorted(app, "compression", payload); };
}

std::string nothing_to_compress() {
  return i18n::t("Choisissez au moins un élément à compresser.", "Choose at least one item to compress.");
}

// Starts the job's thread; a thread that cannot be started gives the slot back.
Outcome spawn(App& app, Slot slot, std::uint64_t id, std::function<void()> job) {
  try {
    app.spawn_job(std::move(job));
  } catch (const std::system_error&) {
    // The slot is cancelled only if this id still holds it. A newer start that has taken the slot
    // since is left running.
    if (slot.current() == id) slot.cancel();
    return fail(i18n::t("Impossible de lancer la tâche.", "The task could not be started."));
  }
  return Json(nullptr);
}

std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& texts) {
  // Each text becomes a path through the vector's range constructor.
  return {texts.begin(), texts.end()};
}

// The end of a job that gives a report or an error text: the report's journal entry, then "done"
// with the report; or "error" alone.
template <class Report>
void finish(App& app, const char* name, std::uint64_t id, const Result<Report>& report,
            Json (*journal_entry)(const Report&), Json (*to_json)(const Report&)) {
  // A failed job writes no journal entry; only the error event with its message is sent.
  if (!report) {
    Json j = event(id, "error");
    j["message"] = report.error();
    emit_sorted(app, name, j);
    return;
  }
  (void)app.state().history_log->append(journal_entry(*report));
  Json j = event(id, "done");
  j["report"] = to_json(*report);
  emit_sorted(app, name, j);
}

}  // namespace

Outcome archive_destinations(App&, const Args&) {
  Json out = Json::array();
  for (const auto& d : archive::destinations()) out.push_back(archive::to_json(d));
  return out;
}

Outcome start_archive(App& app, const Args& args) {
  auto paths = args.texts("paths");
  // An empty selection is refused before the slot is taken, so no running job is disturbed.
  if (paths.empty()) return fail(i18n::t("Choisissez au moins un élément à archiver.", "Choose at least one item to archive."));
  const std::string destination = args.text("destination");
  const std::uint64_t id = args.u64("opId");
  // Slots are shared handles, so this copy and the state's slot act on the same job.
  Slot slot = app.state().archive_slot;
  Cancel cancel = slot.start(id);
  return spawn(app, slot, id, [&app, paths = std::move(paths), destination, cancel, id] {
    // Progress goes out only when the throttle lets it pass. The final "done" or "error" is sent
    // regardless.
    compression::Throttle throttle;
    auto progress = [&](const archive::ArchiveProgress& p) {
      if (!throttle.pass()) return;
      Json j = event(id, "progress");
      j["progress"] = archive::to_json(p);
      emit_sorted(app, "archive", j);
    };
    finish(app, "archive", id, archive::run(paths, destination, cancel, progress), archive::journal_entry,
           archive::to_json);
  });
}

Outcome start_compression_estimate(App& app, const Args& args) {
  auto paths = as_paths(args.texts("paths"));
  const std::uint64_t id = args.u64("opId");
  Slot slot = app.state().compression_slot;
  Cancel cancel = slot.start(id);
  // The estimate refuses nothing: without a thread it only never reports.
  (void)spawn(app, slot, id, [&app, paths = std::move(paths), cancel, id] {
    compression::Throttled emit(compression_events(app), id);
    compression::Estimate e = compression::estimate(paths, cancel, emit);
    // A cancelled estimate sends no event at all.
    if (e.cancelled) return;
    Json j = event(id, "estimate");
    j["estimate"] = compression::to_json(e);
    emit_sorted(app, "compression", j);
  });
  return Json(nullptr);
}

Outcome start_compression(App& app, const Args& args) {
  auto paths = args.texts("paths");
  if (paths.empty()) return fail(nothing_to_compress());
  const std::string target = args.text("target");
  // expected is optional and is passed to the compressor unchanged.
  const auto expected = args.opt_u64("expected");
  const std::uint64_t id = args.u64("opId");
  Slot slot = app.state().compression_slot;
  Cancel cancel = slot.start(id);
  return spawn(app, slot, id, [&app, paths = std::move(paths), target, expected, cancel, id] {
    compression::Throttled emit(compression_events(app), id);
    finish(app, "compression", id, compressor::compress(paths, target, expected, cancel, emit),
           compressor::journal_entry, compressor::to_json);
  });
}

Outcome start_in_place_compression(App& app, const Args& args) {
  auto paths = args.texts("paths");
  if (paths.empty()) return fail(nothing_to_compress());
  const std::uint64_t id = args.u64("opId");
  Slot slot = app.state().compression_slot;
  Cancel cancel = slot.start(id);
  return spawn(app, slot, id, [&app, paths = std::move(paths), cancel, id] {
    compression::Throttled emit(compression_events(app), id);
    // In-place compression returns a plain report, not a result, so it is always journaled and
    // sent as "inPlace" with no error branch.
    inplace::InPlaceReport report = inplace::compress(paths, cancel, emit);
    (void)app.state().history_log->append(inplace::journal_entry(report));
    Json j = event(id, "inPlace");
    j["report"] = inplace::to_json(report);
    emit_sorted(app, "compression", j);
  });
}

}  // namespace zembrol::commands
