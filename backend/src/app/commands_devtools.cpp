// The developer tools: the editor inventory, the package-manager caches and developer actions,
// and the Git project report.
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "app/commands.hpp"
#include "core/i18n.hpp"
#include "devtools/dev_tools.hpp"
#include "devtools/git_projects.hpp"
#include "devtools/ide_inventory.hpp"
#include "scan/docker_analyzer.hpp"

namespace zembrol::commands {

// Builds the editor list against the current scan index, which may be null when no scan is held.
Outcome ide_inventory(App& app, const Args&) {
  AppState& state = app.state();
  const Roots roots = state.roots();
  const auto& cell = *state.scan_index;
  // Held for the whole inventory, measuring included, so the sizes match the index they came from.
  std::shared_lock lock(cell.lock);
  Json list = Json::array();
  for (const auto& product : ide_cleanup::inventory(cell.index.get(), roots, state.system_root))
    list.push_back(ide_cleanup::to_json(product));
  return list;
}

Outcome tool_status(App&, const Args&) {
  Json list = Json::array();
  for (const auto& s : developer_tools::tools::status()) list.push_back(developer_tools::tools::to_json(s));
  return list;
}

// A failed action becomes a failed Outcome. On success the reply is the action result. The history
// log, the home folder and the docker program are passed through.
Outcome run_dev_action(App& app, const Args& args) {
  AppState& state = app.state();
  auto result = developer_tools::tools::run_action(args.text("kind"), args.text("target"), *state.history_log,
                                                   state.roots().home, docker_analyzer::docker_program());
  if (!result) return fail(result.error());
  return developer_tools::tools::to_json(*result);
}

Outcome start_git_projects(App& app, const Args& args) {
  const std::uint64_t id = args.u64("scanId");
  Slot slot = app.state().git_slot;
  // The id enters the Git slot before the job exists, so a later start or cancel of the same kind
  // wins over this one.
  Cancel cancel = slot.start(id);
  const Roots roots = app.state().roots();
  std::vector<std::filesystem::path> extra;
  for (const auto& e : args.texts("extra")) extra.emplace_back(e);
  try {
    // The job takes its own state handle from shared_state(), and each message is stamped with
    // scanId before it is emitted.
    app.spawn_job([&app, state = app.shared_state(), extra = std::move(extra), roots, cancel, id] {
      git_projects::run(extra, *state->scan_index, roots, cancel, [&app, id](Json message) {
        message["scanId"] = id;
        app.emit("git-projects", sorted(message));
      });
    });
  } catch (const std::system_error&) {
    // Spawning failed, so the slot is cancelled unless a newer call already holds it, and no
    // caller waits on a scan that never runs.
    if (slot.current() == id) slot.cancel();
    return fail(i18n::t("Impossible de lancer l'analyse des projets Git.", "The Git project scan could not be started."));
  }
  return Json(nullptr);
}

}  // namespace zembrol::commands
