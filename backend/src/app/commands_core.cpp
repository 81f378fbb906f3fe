/*
 * Command bodies for settings, language, profile and the ready signal. Each one reads its
 * arguments from Args, loads or updates the settings store, and answers with Json or a failed
 * Outcome. The check_ functions parse a value into a throwaway Settings or WatchSettings only to
 * return the parse Reason, so a record argument can be checked before its command runs. Commands
 * that change settings save first and only then touch live state (exclusions, language, tray), so
 * a failed save leaves the running app as it was.
 */
#include <cstdio>

#include "scan/filesystem_scanner.hpp"
#include "core/i18n.hpp"
#include "app/commands.hpp"
#include "core/settings_manager.hpp"
#include "scan/storage_analyzer.hpp"

namespace zembrol::commands {

Outcome unavailable(App&, const Args&) { return fail(unavailable_text()); }

Reason check_settings(const Json& v) {
  Settings s;
  return read_settings(v, s);
}

Reason check_watch_settings(const Json& v) {
  WatchSettings w;
  return read_watch_settings(v, w);
}

Outcome get_settings(App& app, const Args&) { return to_json(app.state().settings_store->load()); }

Outcome save_settings(App& app, const Args& args) {
  Settings s;
  read_settings(args.raw("settings"), s);
  if (auto r = app.state().settings_store->save(s); !r) return fail(r.error());
  return Json(nullptr);
}

Outcome set_exclusions(App& app, const Args& args) {
  auto list = clean_exclusions(args.texts("paths"));
  auto& state = app.state();
  auto saved = state.settings_store->update([&](Settings& s) { s.exclusions = list; });
  if (!saved) return fail(saved.error());
  // The in-memory exclusions change only after the store has saved them, and under the writer
  // lock, so readers of known_roots see either the old list or the new one.
  std::unique_lock lock(state.known_roots_lock);
  state.known_roots.exclusions.assign(list.begin(), list.end());
  return Json(nullptr);
}

Outcome get_language(App& app, const Args&) {
  auto choice = app.state().settings_store->load().language;
  Json j = Json::object();
  j["choice"] = choice;
  j["resolved"] = i18n::code();
  return j;
}

Outcome set_language(App& app, const Args& args) {
  auto choice = args.text("choice");
  auto saved = app.state().settings_store->update([&](Settings& s) { s.language = choice; });
  if (!saved) return fail(saved.error());
  i18n::set(choice);
  std::string error;
  // A failed tray rebuild is only logged: the language is already saved and switched, so the call
  // still succeeds.
  if (!app.shell().post_tray_rebuild(&error)) std::fprintf(stderr, "Menus non reconstruits : %s\n", error.c_str());
  return Json(nullptr);
}

Outcome get_profile(App& app, const Args&) {
  auto choice = app.state().settings_store->load().profile;
  auto signals = developer_signals(app.state().roots());
  Json j = Json::object();
  j["choice"] = choice;
  // resolved is what the stored choice becomes once it is combined with the developer signals read
  // from the current roots.
  j["resolved"] = resolve_profile(choice, signals);
  j["signals"] = signals;
  return j;
}

Outcome set_profile(App& app, const Args& args) {
  auto choice = args.text("choice");
  // Any value other than the two known profiles is stored as an empty choice.
  if (choice != "general" && choice != "dev") choice.clear();
  auto saved = app.state().settings_store->update([&](Settings& s) { s.profile = choice; });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

Outcome app_ready(App& app, const Args&) {
  app.shell().app_ready();
  return Json(nullptr);
}

}  // namespace zembrol::commands
