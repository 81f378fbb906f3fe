// Installed programs, their removal and leftovers, and the startup programs.
#include <mutex>
#include <shared_mutex>

#include "app/commands.hpp"
#include "system/app_uninstaller.hpp"
#include "system/startup_items.hpp"

namespace zembrol::commands {

Outcome list_apps(App&, const Args&) {
  Json out = Json::array();
  for (const auto& a : app_uninstaller::list()) out.push_back(app_uninstaller::to_json(a));
  return out;
}

// The scan index stays under the shared lock for the whole leftover search, so it cannot be
// replaced mid-search.
Outcome app_leftovers(App& app, const Args& args) {
  const Roots roots = app.state().roots();
  const auto& cell = *app.state().scan_index;
  std::shared_lock lock(cell.lock);
  Json out = Json::array();
  // A missing name is searched as an empty string, while a missing publisher stays absent.
  for (const auto& l : app_uninstaller::leftovers(args.opt_text("name").value_or(""), args.opt_text("publisher"),
                                                  args.text("path"), cell.index.get(), roots))
    out.push_back(app_uninstaller::to_json(l));
  return out;
}

Outcome run_uninstaller(App&, const Args& args) {
  const std::string key = args.text("key");
  if (auto s = app_uninstaller::uninstall(key); !s) return fail(s.error());
  // After the uninstaller returns, the reply is whether key is still installed.
  return Json(app_uninstaller::installed(key));
}

Outcome app_installed(App&, const Args& args) { return Json(app_uninstaller::installed(args.text("key"))); }

Outcome startup_list(App&, const Args&) {
  Json out = Json::array();
  for (const auto& i : startup_items::list()) out.push_back(startup_items::to_json(i));
  return out;
}

Outcome startup_set(App& app, const Args& args) {
  // set_enabled is given the same startup_log that startup_journal reads back.
  auto item = startup_items::set_enabled(*app.state().startup_log, args.text("id"), args.flag("enabled"));
  if (!item) return fail(item.error());
  return startup_items::to_json(*item);
}

Outcome startup_journal(App& app, const Args&) {
  Json out = Json::array();
  for (const auto& c : app.state().startup_log->read()) out.push_back(startup_items::to_json(c));
  return out;
}

Outcome startup_open_settings(App&, const Args&) {
  if (auto s = startup_items::open_settings(); !s) return fail(s.error());
  return Json(nullptr);
}

}  // namespace zembrol::commands
