// The AI advisor's commands: presets, settings, consent and status, the connection test, the item
// preview, the answer cache, explanations, cleanup summaries and sentence searches.
#include "ai/ai_cache.hpp"
#include "ai/ai_connection.hpp"
#include "ai/ai_explain.hpp"
#include "ai/ai_payload.hpp"
#include "ai/ai_presets.hpp"
#include "ai/ai_search.hpp"
#include "ai/ai_settings.hpp"
#include "ai/ai_summary.hpp"
#include "app/commands.hpp"

namespace zembrol::commands {

namespace {

// Turns a status into an outcome: its error text on failure, null on success.
Outcome done(const Status& s) {
  if (!s) return fail(s.error());
  return Json(nullptr);
}

}  // namespace

Reason check_category_summary(const Json& v) { return ai::check_category_summary(v); }

Outcome ai_presets(App&, const Args&) {
  Json list = Json::array();
  for (const auto& p : ai::presets()) list.push_back(ai::to_json(p));
  return list;
}

// Reports the status from a freshly loaded copy of the settings.
Outcome ai_status(App& app, const Args&) { return ai::ai_status_of(app.state().settings_store->load()); }

Outcome ai_configure(App& app, const Args& args) {
  return ai::configure(*app.state().settings_store, args.text("provider"), args.text("baseUrl"), args.text("model"),
                       args.opt_text("key"));
}

Outcome ai_test(App& app, const Args& args) {
  auto names = ai::test_connection(*app.state().settings_store, args.text("provider"), args.text("baseUrl"),
                                   args.opt_text("key"));
  // On success the page receives the names the connection test returned, as a JSON value.
  if (!names) return fail(names.error());
  return Json(*names);
}

Outcome set_ai_consent(App& app, const Args& args) {
  return done(ai::set_consent(*app.state().settings_store, args.flag("consent")));
}

Outcome set_ai_show_names(App& app, const Args& args) {
  return done(ai::set_show_names(*app.state().settings_store, args.flag("show")));
}

Outcome ai_open_policy(App& app, const Args&) { return done(ai::open_policy(*app.state().settings_store)); }

Outcome ai_clear_cache(App& app, const Args&) {
  app.state().ai_answer_cache->clear();
  return Json(nullptr);
}

Outcome ai_preview(App& app, const Args& args) {
  auto& state = app.state();
  auto payload = ai::describe(*state.settings_store, *state.scan_index, state.roots(), args.text("path"));
  if (!payload) return fail(payload.error());
  return ai::to_json(*payload);
}

Outcome ai_cached(App& app, const Args& args) {
  auto& state = app.state();
  // The roots and path are taken once, so the same values describe the item and build its cache
  // key.
  const Roots roots = state.roots();
  const std::string path = args.text("path");
  auto payload = ai::describe(*state.settings_store, *state.scan_index, roots, path);
  // An item that cannot be described answers null, not an error, so it reads the same as an answer
  // that is not cached.
  if (!payload) return Json(nullptr);
  // The key is built from the path, the roots and the description, so a changed description misses
  // the cache.
  auto answer = state.ai_answer_cache->get(ai::AiCache::key(path, roots, *payload));
  return answer ? ai::to_json(*answer) : Json(nullptr);
}

Outcome ai_explain(App& app, const Args& args) {
  auto& state = app.state();
  auto answer = ai::explain(*state.settings_store, *state.scan_index, state.roots(), *state.ai_answer_cache,
                            args.text("path"), args.flag("refresh"));
  if (!answer) return fail(answer.error());
  return ai::to_json(*answer);
}

Outcome ai_summary_preview(App&, const Args& args) {
  // Only decodes and sanitises the list; no request is made, so the page can show what would go
  // out.
  auto list = ai::read_categories(args.raw("categories"));
  if (!list) return fail(list.error());
  return ai::to_json(ai::sanitize(std::move(*list)));
}

Outcome ai_summarize(App& app, const Args& args) {
  auto list = ai::read_categories(args.raw("categories"));
  if (!list) return fail(list.error());
  // The list is moved in. Decoding failures and summarize's own failures both reach the page as a
  // failure text.
  auto answer = ai::summarize(*app.state().settings_store, std::move(*list));
  if (!answer) return fail(answer.error());
  return ai::to_json(*answer);
}

Outcome ai_interpret_search(App& app, const Args& args) {
  // The sentence is passed on as it is; a failed interpretation answers its error text.
  auto found = ai::interpret(*app.state().settings_store, args.text("query"));
  if (!found) return fail(found.error());
  return ai::to_json(*found);
}

}  // namespace zembrol::commands
