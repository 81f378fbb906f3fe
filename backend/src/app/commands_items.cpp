// The explorer's commands: folder listings, properties, the largest files, the file manager,
// one item with its size, and the location tiles.
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>

#include "core/i18n.hpp"
#include "app/commands.hpp"
#include "platform/platform.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::commands {

namespace sa = storage_analyzer;

Outcome list_directory(App& app, const Args& args) {
  const Roots roots = app.state().roots();
  const auto& cell = *app.state().scan_index;
  std::shared_lock lock(cell.lock);
  return sa::list_directory(args.text("path"), cell.index.get(), roots,
                            args.for_page() ? sa::ListingForm::page : sa::ListingForm::record);
}

Outcome properties(App& app, const Args& args) {
  const Roots roots = app.state().roots();
  const auto& cell = *app.state().scan_index;
  std::shared_lock lock(cell.lock);
  auto props = sa::properties(args.text("path"), cell.index.get(), roots);
  if (!props) return fail(props.error());
  return sa::to_json(*props);
}

Outcome large_files(App& app, const Args& args) {
  const Roots roots = app.state().roots();
  const auto& cell = *app.state().scan_index;
  std::shared_lock lock(cell.lock);
  if (!cell.index) return fail(i18n::t("Lancez d'abord une analyse du stockage.", "Run a storage scan first."));
  Json list = Json::array();
  for (const auto& e : sa::large_files(*cell.index, args.u64("minBytes"), args.u64("limit"), roots))
    list.push_back(sa::to_json(e));
  return list;
}

Outcome reveal_in_file_manager(App&, const Args& args) {
  if (auto r = sa::reveal_in_file_manager(args.text("path")); !r) return fail(r.error());
  return Json(nullptr);
}

Outcome app_entry(App& app, const Args& args) {
  const std::filesystem::path path = args.text("path");
  struct statx meta;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
              &meta) != 0)
    return fail(i18n::t("Application introuvable.", "Application not found."));
  const Roots roots = app.state().roots();
  Entry entry;
  {
    const auto& cell = *app.state().scan_index;
    std::shared_lock lock(cell.lock);
    entry = sa::entry_for(path, meta, cell.index.get(), roots);
  }
  // Measured after the lock is released: a long walk must not hold up a scan that wants to
  // replace the index.
  if (!entry.allocated)
    if (auto m = sa::measure_size(path, Cancel::never(), platform::io_threads(path))) entry.allocated = m->bytes;
  return sa::to_json(entry);
}

Outcome list_locations(App& app, const Args&) {
  auto& state = app.state();
  // The volume list is read outside the lock (it may wait on a slow mount), then put in place.
  Roots fresh = state.roots();
  fresh.refresh_volumes();
  {
    std::unique_lock lock(state.known_roots_lock);
    state.known_roots.volumes = std::move(fresh.volumes);
  }
  Json list = Json::array();
  for (const auto& l : sa::locations(state.roots())) list.push_back(sa::to_json(l));
  return list;
}

}  // namespace zembrol::commands
