/*
 * Starts storage tree scans as jobs and reports progress, errors and the final summary as
 * tree-scan events. Each start takes the next scan_order number. A finished scan logs a history
 * entry and offers its index to put_index with that number. It persists the index only if it was
 * placed, then samples disk usage.
 */
#include <atomic>

#include "scan/filesystem_scanner.hpp"
#include "core/history_manager.hpp"
#include "app/commands.hpp"

namespace zembrol::commands {

namespace {

// Start order of the tree scans of this process; the held index remembers whose it is.
std::atomic<std::uint64_t> scan_order{0};

Json scan_event(std::uint64_t id, const char* kind) {
  Json j = Json::object();
  j["kind"] = kind;
  j["scanId"] = id;
  return j;
}

// Every event goes through emit, which stays silent once the Cancel is set.
void run_tree_scan(App& app, const std::string& root, const Cancel& cancel, std::uint64_t order) {
  const std::uint64_t id = cancel.id();
  auto emit = [&](Json payload) {
    if (!cancel.is_set()) app.emit("tree-scan", sorted(payload));
  };
  auto outcome = filesystem_scanner::scan(root, cancel, [&](const filesystem_scanner::Progress& p) {
    Json j = scan_event(id, "progress");
    j["progress"] = filesystem_scanner::to_json(p);
    emit(std::move(j));
  });
  if (!outcome) {
    Json j = scan_event(id, "error");
    j["message"] = outcome.error();
    emit(std::move(j));
    return;
  }
  if (!outcome->has_value()) return;  // cancelled or superseded: nothing is emitted or kept

  AppState& state = app.state();
  ScanSummary s = summary(**outcome);
  Json entry = Json::object();
  entry["kind"] = "scan";
  entry["root"] = s.root;
  entry["files"] = s.stats.files;
  entry["dirs"] = s.stats.dirs;
  entry["allocated"] = s.stats.allocated;
  entry["denied"] = s.stats.denied;
  entry["durationMs"] = s.durationMs;
  (void)state.history_log->append(std::move(entry));

  // A scan started later may have finished first: its index is the newer one and stays.
  const bool placed = put_index(*state.scan_index, std::move(**outcome), order);
  Json done = scan_event(id, "done");
  done["summary"] = to_json(s);
  emit(std::move(done));
  // Only a placed index is persisted; a stale one is dropped without touching storage.
  if (placed) persist_index(state);
  sample_disk(*state.disk_samples, false);
}

}  // namespace

Outcome start_tree_scan(App& app, const Args& args) {
  std::string root = args.text("root");
  Cancel cancel = app.state().tree_slot.start(args.u64("scanId"));
  // Scans started as order 1 and 2: if 2 finishes first, put_index keeps its index when 1 finishes
  // later.
  const std::uint64_t order = ++scan_order;
  app.spawn_job([&app, root = std::move(root), cancel, order] { run_tree_scan(app, root, cancel, order); });
  return Json(nullptr);
}

Outcome tree_summary(App& app, const Args&) {
  const IndexCell& cell = *app.state().scan_index;
  std::shared_lock lock(cell.lock);
  // No scan held yet: the summary is null, not a failure.
  if (!cell.index) return Json(nullptr);
  return to_json(summary(*cell.index));
}

}  // namespace zembrol::commands
