/*
 * Command bodies for disks, system space, restore points and snapshots. Each calls one system
 * module and turns its result or error into an Outcome.
 */
#include "app/commands.hpp"
#include "system/disks.hpp"
#include "system/restore_points.hpp"
#include "system/snapshots.hpp"

namespace zembrol::commands {

Outcome disk_overview(App&, const Args&) { return disks::to_json(disks::overview()); }

Outcome open_disk_tool(App&, const Args& args) {
  auto started = disks::open_tool(args.text("which"));
  if (!started) return fail(started.error());
  return Json(nullptr);
}

Outcome system_space(App& app, const Args& args) {
  auto& state = app.state();
  std::uint64_t id = args.u64("measureId");
  // Measures on the job handed in through Args. A newer measureId or a cancel moves the slot on
  // while this call is still measuring.
  auto items = disks::system_space(args.job(), state.system_root);
  // Superseded or cancelled meanwhile: the newer call or the cancel has the last word.
  if (state.system_space_slot.current() != id) return Json(nullptr);
  return disks::to_json(items);
}

Outcome restore_points(App&, const Args&) {
  auto list = restore_points::list();
  if (!list) return fail(list.error());
  return restore_points::to_json(*list);
}

Outcome delete_restore_points(App&, const Args& args) {
  auto done = restore_points::remove(args.texts("ids"));
  if (!done) return fail(done.error());
  return restore_points::to_json(*done);
}

Outcome snapshot_info(App&, const Args&) { return snapshots::to_json(snapshots::info()); }

Outcome delete_snapshots(App&, const Args& args) {
  auto done = snapshots::remove(args.texts("ids"));
  if (!done) return fail(done.error());
  return restore_points::to_json(*done);
}

}  // namespace zembrol::commands
