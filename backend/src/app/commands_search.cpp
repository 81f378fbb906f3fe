/*
 * Runs file searches on the caller's job. Starts duplicate searches as background jobs that stream
 * duplicates events tagged with scanId. A slot guards each job against superseded output.
 */
#include <system_error>

#include "scan/duplicate_finder.hpp"
#include "scan/file_search.hpp"
#include "core/i18n.hpp"
#include "app/commands.hpp"

namespace zembrol::commands {

Reason check_search_spec(const Json& v) {
  SearchSpec spec;
  return read_search_spec(v, spec);
}

Outcome run_search(App& app, const Args& args) {
  SearchSpec spec;
  // The spec is parsed again because the search needs the value, not just the check.
  if (auto r = read_search_spec(args.raw("spec"), spec)) return fail(*r);
  auto& state = app.state();
  auto roots = state.roots();
  auto result = file_search::run(spec, *state.scan_index, roots, args.job());
  // An empty result is answered with null, not with a failure.
  if (!result) return Json(nullptr);
  return to_json(*result);
}

Outcome start_duplicates(App& app, const Args& args) {
  std::filesystem::path root = args.text("root");
  std::uint64_t min_size = args.u64("minSize");
  std::uint64_t id = args.u64("scanId");
  auto& state = app.state();
  // The id enters the duplicates slot before spawning, so a later start or cancel wins.
  auto cancel = state.duplicates_slot.start(id);
  auto roots = state.roots();
  Slot slot = state.duplicates_slot;
  try {
    app.spawn_job([&app, root, min_size, cancel, roots = std::move(roots), slot, id] {
      duplicate_finder::run(root, min_size, cancel, roots, [&app, slot, id](const duplicate_finder::DupEvent& e) {
        // A superseded or cancelled job keeps running to its next check; the interface must
        // not see what it still says meanwhile.
        if (slot.current() != id) return;
        // An event that fails to serialise or emit is dropped, so no exception leaves the finder's
        // callback.
        try {
          Json payload = duplicate_finder::to_json(e);
          payload["scanId"] = id;
          app.emit("duplicates", sorted(payload));
        } catch (...) {
        }
      });
    });
  } catch (const std::system_error&) {
    // Spawning failed: release the slot unless a newer search already holds it.
    if (slot.current() == id) slot.cancel();
    return fail(i18n::t("Impossible de lancer la recherche de doublons.", "The duplicate search could not be started."));
  }
  return Json(nullptr);
}

}  // namespace zembrol::commands
