// The cloud scan and the freeing of local copies: both jobs share the cloud slot.
#include <system_error>

#include "app/commands.hpp"
#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "system/cloud_space.hpp"

namespace zembrol::commands {

namespace {

// Available bytes on the volume holding the home folder, or none when it cannot be read.
std::optional<std::uint64_t> free_space(const std::filesystem::path& home) {
  if (auto space = platform::disk_space(home)) return space->available;
  return std::nullopt;
}

void free_job(App& app, const std::vector<FreeItem>& items, const Cancel& cancel, std::uint64_t op_id) {
  AppState& state = app.state();
  const std::filesystem::path home = state.roots().home;
  // Free space is measured before and after the run, so the journal entry and "done" carry both;
  // either may be null.
  const auto before = free_space(home);
  // Item events and the end are sent under the job's own id even once it is superseded.
  FreeReport report = cloud_space::free(items, cancel, [&](std::size_t index, const FreedItem& result) {
    Json payload = Json::object();
    payload["index"] = index;
    payload["kind"] = "item";
    payload["opId"] = op_id;
    payload["result"] = cloud_space::to_json(result);
    app.emit("cloud-free", sorted(payload));
  });
  const auto after = free_space(home);
  (void)state.history_log->append(cloud_space::history_entry(report, before, after));
  sample_disk(*state.disk_samples, true);
  Json payload = Json::object();
  payload["kind"] = "done";
  payload["opId"] = op_id;
  payload["report"] = cloud_space::to_json(report);
  // A reading that failed is sent as null rather than leaving the key out.
  payload["freeBefore"] = or_null(before);
  payload["freeAfter"] = or_null(after);
  app.emit("cloud-free", sorted(payload));
}

}  // namespace

Reason check_free_item(const Json& v) {
  FreeItem item;
  return cloud_space::read_free_item(v, item);
}

Outcome start_cloud_scan(App& app, const Args& args) {
  const std::uint64_t id = args.u64("scanId");
  Slot slot = app.state().cloud_slot;
  Cancel cancel = slot.start(id);
  try {
    // The job copies the slot, and the inner callback refers to that copy, which lives as long as
    // the scan runs.
    app.spawn_job([&app, cancel, slot, id] {
      cloud_space::scan(cancel, [&app, &slot, id](const CloudEvent& e) {
        // A superseded scan runs on to its next folder; nothing it says then may reach the page.
        if (slot.current() != id) return;
        Json payload = cloud_space::to_json(e);
        payload["scanId"] = id;
        app.emit("cloud-space", sorted(payload));
      });
    });
  } catch (const std::system_error&) {
    // When the thread cannot start, the slot is given back only if this scan still holds it.
    if (slot.current() == id) slot.cancel();
    return fail(i18n::t("Impossible de lancer l'analyse des dossiers cloud.", "The cloud folder scan could not be started."));
  }
  return Json(nullptr);
}

Outcome start_cloud_free(App& app, const Args& args) {
  std::vector<FreeItem> items;
  for (const auto& v : args.raw("items")) {
    FreeItem item;
    (void)cloud_space::read_free_item(v, item);
    items.push_back(std::move(item));
  }
  // An empty list is refused before the slot is taken, so a running scan is not disturbed.
  if (items.empty()) return fail(i18n::t("Choisissez au moins un fichier.", "Choose at least one file."));
  const std::uint64_t op_id = args.u64("opId");
  Slot slot = app.state().cloud_slot;
  Cancel cancel = slot.start(op_id);
  try {
    // The items are moved into the job; free_job reads them through a const reference.
    app.spawn_job([&app, items = std::move(items), cancel, op_id] { free_job(app, items, cancel, op_id); });
  } catch (const std::system_error&) {
    // As with the scan, the slot is cancelled only if this freeing still holds it.
    if (slot.current() == op_id) slot.cancel();
    return fail(i18n::t("Impossible de lancer la libération des copies locales.", "Freeing the local copies could not be started."));
  }
  return Json(nullptr);
}

}  // namespace zembrol::commands
