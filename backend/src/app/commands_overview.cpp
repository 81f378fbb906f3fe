#include "core/i18n.hpp"
#include "app/commands.hpp"
#include "core/settings_manager.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::commands {

Outcome start_overview_scan(App& app, const Args& args) {
  Cancel cancel = app.state().overview_slot.start(args.u64("scanId"));
  std::string profile = app.state().settings_store->load().profile;
  const bool defer_heavy = args.opt_bool("deferHeavy").value_or(true);
  try {
    app.spawn_job([&app, profile = std::move(profile), cancel, defer_heavy] {
      const Roots roots = app.state().roots();
      // The same rule as the profile the interface shows: a "dev" profile measures the
      // developer folders.
      const bool developer = resolve_profile(profile, developer_signals(roots)) == "dev";
      storage_analyzer::run_overview(cancel, developer, defer_heavy, roots.home, [&app, &cancel](const Json& e) {
        if (!cancel.is_set()) app.emit("overview", storage_analyzer::overview_message(cancel.id(), e));
      });
    });
  } catch (const std::exception& e) {
    // Without its thread the overview would never send anything: give the slot back and say so.
    if (app.state().overview_slot.current() == cancel.id()) app.state().overview_slot.cancel();
    return fail(i18n::format(i18n::t("Impossible de lancer l'analyse : {}", "Could not start the analysis: {}"),
                             {e.what()}));
  }
  return Json(nullptr);
}

}  // namespace zembrol::commands
