// Global cleanup commands: the category table, the presets and the scan job.
#include <system_error>

#include "app/commands.hpp"
#include "cleanup/global_scan.hpp"
#include "core/i18n.hpp"

namespace zembrol::commands {

// Parses into a throwaway config only to return the parse Reason, so the config argument can be
// checked ahead of the command.
Reason check_global_config(const Json& v) {
  GlobalConfig c;
  return read_global_config(v, c);
}

Outcome global_categories(App&, const Args&) {
  Json list = Json::array();
  for (const auto* c : categories()) list.push_back(to_json(*c));
  return list;
}

Outcome global_preset(App&, const Args& args) { return to_json(GlobalConfig::preset(args.text("mode"))); }

Outcome start_global_scan(App& app, const Args& args) {
  GlobalConfig config;
  // The config is parsed again here because the job needs the value itself, not just the verdict.
  if (auto r = read_global_config(args.raw("config"), config)) return fail(*r);
  const std::uint64_t id = args.u64("scanId");
  AppState& state = app.state();
  // The slot takes the new id before the job is spawned. The copied Slot is what the event
  // callback compares against.
  Cancel cancel = state.global_slot.start(id);
  Slot slot = state.global_slot;
  try {
    app.spawn_job([&app, config = std::move(config), cancel, slot, id] {
      AppState& state = app.state();
      global_cleanup::run(config, *state.scan_index, state.roots(), cancel, platform::work_threads(),
                          [&app, slot, id](global_cleanup::GlobalEvent e) {
                            // A superseded scan runs on to its next check; what it still says is dropped.
                            if (slot.current() != id) return;
                            try {
                              Json payload = global_cleanup::to_json(e);
                              payload["scanId"] = id;
                              app.emit("global-scan", sorted(payload));
                            } catch (...) {
                            }
                          });
    });
  } catch (const std::system_error&) {
    // Spawning failed: give the slot back unless a newer scan already owns it.
    if (slot.current() == id) slot.cancel();
    return fail(i18n::t("Impossible de lancer la recherche.", "The search could not be started."));
  }
  return Json(nullptr);
}

}  // namespace zembrol::commands
