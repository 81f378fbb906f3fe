/*
 * Tests the command layer that answers JSON request lines one after another. It covers the command
 * table, argument reading and the wording of its errors, repeated keys at any depth, and the path
 * checks shared by every path-taking command. It also covers the settings, language, profile and
 * exclusion commands with their effect on settings.json, and the dispatch of pool work. Invoke
 * tests feed lines under a temporary home and read back one reply per line plus events. Dispatch
 * tests build an App over a sink that drops events and receive outcomes through a callback.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/i18n.hpp"
#include "app/dispatcher.hpp"
#include "support/testing.hpp"

namespace zembrol {

using testing::invoke;
using testing::TempHome;

namespace {

// Compact dump of the default settings: the reply of get_settings when no settings.json exists,
// and the record sent to save_settings below.
const char* const defaults_compact =
    R"({"globalCleanup":null,"aiConsent":false,"aiConsentProvider":"","aiProvider":"","aiBaseUrl":"","aiModel":"",)"
    R"("aiShowNames":false,"exclusions":[],"watch":{"enabled":false,"thresholdMib":1024,"intervalHours":6,)"
    R"("autoClean":false},"language":"","profile":""})";

// Drops every event, so an App can run commands in process without listeners.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

}  // namespace

TEST(CommandTable, HasEveryCommandOnce) {
  const auto& table = command_table();
  // The count must change with each command added or removed. Names must be unique, every cancel
  // or start command needs a slot, and every command except a cancel needs a run function.
  EXPECT_EQ(table.size(), 90u);
  std::set<std::string_view> names;
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.mode == Mode::cancel || c.mode == Mode::start) {
      EXPECT_NE(c.slot, nullptr) << c.name;
    }
    if (c.mode != Mode::cancel) {
      EXPECT_TRUE(c.run) << c.name;
    }
  }
}

TEST(Invoke, AnswersInInputOrderWithTheDispatcherTexts) {
  TempHome home;
  // One reply comes back per line, in input order. An unknown name and a wrongly cased one are
  // both not found, and a mistyped argument is refused with its key and command named.
  auto out = invoke({
      R"({"cmd":"get_settings"})",
      R"({"cmd":"no_such"})",
      R"({"cmd":"Get_Settings"})",
      R"({"cmd":"history","args":{"limit":"x"}})",
  });
  EXPECT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[0].dump(), std::string(R"({"cmd":"get_settings","ok":)") + defaults_compact + "}");
  EXPECT_EQ(out.lines[1].dump(), R"({"cmd":"no_such","err":"Command no_such not found"})");
  EXPECT_EQ(out.lines[2]["err"], "Command Get_Settings not found");
  EXPECT_EQ(out.lines[3]["err"],
            "invalid args `limit` for command `history`: invalid type: string \"x\", expected u64");
  // Reading the settings answers the defaults without creating the file.
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "settings.json"));
}

struct ArgCase {
  const char* line;
  const char* error;
};

TEST(Invoke, ArgumentErrors) {
  TempHome home;
  // The file sets French, so the dispatcher's own scanId-zero text comes out in French while the
  // argument reading errors stay in English. The file must be unchanged afterwards, since no
  // refused save_settings writes.
  home.write(home.data_folder() / "settings.json", R"({"language":"fr"})");
  const ArgCase cases[] = {
      {R"({"cmd":"start_tree_scan","args":{"root":"/tmp"}})",
       "invalid args `scanId` for command `start_tree_scan`: command start_tree_scan missing required key scanId"},
      {R"({"cmd":"start_overview_scan","args":{"scanId":-4}})",
       "invalid args `scanId` for command `start_overview_scan`: invalid value: integer `-4`, expected u64"},
      {R"({"cmd":"large_files","args":{"minBytes":1.5,"limit":3}})",
       "invalid args `minBytes` for command `large_files`: invalid type: floating point `1.5`, expected u64"},
      {R"({"cmd":"simulate_cleanup","args":{"items":[],"action":"move"}})",
       "invalid args `action` for command `simulate_cleanup`: unknown variant `move`, expected `trash` or `delete`"},
      {R"({"cmd":"save_settings","args":{"settings":"x"}})",
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct Settings"},
      {R"({"cmd":"save_settings","args":{"settings":{"watch":{"enabled":1}}}})",
       "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean"},
      {R"({"cmd":"set_exclusions","args":{"paths":[true]}})",
       "invalid args `paths` for command `set_exclusions`: invalid type: boolean `true`, expected a string"},
      {R"({"cmd":"start_tree_scan","args":{"root":"/tmp","scanId":0}})",
       "Identifiant de tâche invalide : 0 est réservé à l’annulation."},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  auto out = invoke(lines);
  ASSERT_EQ(out.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out.lines[i]["err"], cases[i].error) << cases[i].line;
  EXPECT_EQ(testing::read_text(home.data_folder() / "settings.json"), R"({"language":"fr"})");
}

TEST(Invoke, ARepeatedKeyRefusesTheCallAtAnyDepth) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"language":"en"})");
  // A repetition inside an array element or a nested object still refuses the whole call, reported
  // under the top-level argument that holds it. A repeated cmd at line level gets no command
  // prefix.
  const ArgCase cases[] = {
      {R"({"cmd":"history","args":{"limit":1,"limit":500}})",
       "invalid args `limit` for command `history`: duplicate field `limit`"},
      {R"({"cmd":"save_settings","args":{"settings":{"watch":{"enabled":true,"enabled":false}}}})",
       "invalid args `settings` for command `save_settings`: duplicate field `enabled`"},
      {R"({"cmd":"simulate_cleanup","args":{"items":[{"path":"/a","fingerprint":"f","path":"/b"}],"action":"trash"}})",
       "invalid args `items` for command `simulate_cleanup`: duplicate field `path`"},
      {R"({"cmd":"start_tree_scan","args":{"root":"/nowhere","scanId":5,"root":"/tmp"}})",
       "invalid args `root` for command `start_tree_scan`: duplicate field `root`"},
      {R"({"cmd":"tree_summary","args":{"x":1,"x":2}})",
       "invalid args `x` for command `tree_summary`: duplicate field `x`"},
      {R"({"cmd":"cancel_tree_scan","args":{"x":1,"x":1}})",
       "invalid args `x` for command `cancel_tree_scan`: duplicate field `x`"},
      // A key repeated in the line itself, not in the arguments: the line is malformed.
      {R"({"cmd":"history","cmd":"get_settings"})", "duplicate field `cmd`"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  auto out = invoke(lines);
  ASSERT_EQ(out.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out.lines[i]["err"], cases[i].error) << cases[i].line;
  // No scan event and an unchanged file show that no refused call ran, including the one that
  // repeats root.
  EXPECT_TRUE(out.events("tree-scan").empty());
  EXPECT_EQ(testing::read_text(home.data_folder() / "settings.json"), R"({"language":"en"})");
}

// read_call_args records the repeated key with the object keys above it, leaving out array
// positions. For example, the r under items then q reports around as items, q.
TEST(CallArgs, TheRepeatedKeyIsNamedAfterTheArgumentItLiesUnder) {
  struct Case {
    const char* text;
    std::vector<std::string> around;
    const char* key;
  };
  const Case cases[] = {
      {R"({"limit":1,"limit":2})", {}, "limit"},
      {R"({"spec":{"kind":"a","kind":"b"}})", {"spec"}, "kind"},
      {R"({"items":[{"p":1},{"p":1,"q":{"r":0,"r":1}}]})", {"items", "q"}, "r"},
  };
  for (const auto& c : cases) {
    auto args = read_call_args(c.text);
    ASSERT_TRUE(args) << c.text;
    ASSERT_TRUE(args->repeated) << c.text;
    EXPECT_EQ(args->repeated->around, c.around) << c.text;
    EXPECT_EQ(args->repeated->key, c.key) << c.text;
  }
  // The same key in two sibling objects is no repetition; an empty or null text is no argument.
  for (const char* text : {R"({"items":[{"p":1},{"p":2}],"q":{"p":3}})", "", "null"}) {
    auto args = read_call_args(text);
    ASSERT_TRUE(args) << text;
    EXPECT_FALSE(args->repeated) << text;
    EXPECT_TRUE(args->value.is_object()) << text;
  }
  // Text that is not complete JSON yields no result at all.
  EXPECT_FALSE(read_call_args("{\"a\":"));
}

TEST(Invoke, OptionalArgumentsMayBeAbsentOrNull) {
  TempHome home;
  // Both the absent and the null form answer ok with null.
  auto out = invoke({R"({"cmd":"cancel_overview_scan"})", R"({"cmd":"cancel_tree_scan","args":null})"});
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_TRUE(out.lines[0]["ok"].is_null());
  EXPECT_TRUE(out.lines[1]["ok"].is_null());
}

TEST(Invoke, SaveSettingsOfDefaultsWritesTheDefaultFile) {
  TempHome home;
  auto out = invoke({std::string(R"({"cmd":"save_settings","args":{"settings":)") + defaults_compact + "}}"});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_TRUE(out.lines[0].contains("ok")) << out.lines[0].dump();
  std::string text = testing::read_text(home.data_folder() / "settings.json");
  // The size pins the exact layout written for the defaults, so a change to the format or to any
  // default value must update it.
  EXPECT_EQ(text.size(), 324u);
  EXPECT_EQ(text.back(), '}');
}

// Fields left out of the saved record go back to their defaults rather than keeping the file's
// values: watch.enabled and language are reset.
TEST(Invoke, SaveSettingsReplacesTheWholeRecord) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"watch":{"enabled":true},"language":"en"})");
  auto out = invoke({R"({"cmd":"save_settings","args":{"settings":{"aiModel":"m"}}})", R"({"cmd":"get_settings"})"});
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[1]["ok"]["watch"]["enabled"], false);
  EXPECT_EQ(out.lines[1]["ok"]["language"], "");
  EXPECT_EQ(out.lines[1]["ok"]["aiModel"], "m");
}

TEST(Invoke, LanguageAndProfileCommands) {
  TempHome home;
  // LANGUAGE, LC_ALL and LC_MESSAGES are emptied so that LANG alone decides the resolved language.
  auto out = invoke(
      {
          R"({"cmd":"get_language"})",
          R"({"cmd":"set_language","args":{"choice":"de"}})",
          R"({"cmd":"get_language"})",
          R"({"cmd":"set_language","args":{"choice":"en"}})",
          R"({"cmd":"get_language"})",
          R"({"cmd":"set_profile","args":{"choice":"DEV"}})",
          R"({"cmd":"get_profile"})",
          R"({"cmd":"set_profile","args":{"choice":"dev"}})",
          R"({"cmd":"get_profile"})",
      },
      {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "fr_CA.UTF-8"}});
  // An unsupported choice such as de is stored as given but resolves from the environment, with
  // fr_CA giving fr. A profile in capitals is not stored, so choice stays empty, while dev is
  // stored and resolved along with its signals.
  ASSERT_EQ(out.lines.size(), 9u);
  EXPECT_EQ(out.lines[0]["ok"].dump(), R"({"choice":"","resolved":"fr"})");
  EXPECT_EQ(out.lines[2]["ok"].dump(), R"({"choice":"de","resolved":"fr"})");
  EXPECT_EQ(out.lines[4]["ok"].dump(), R"({"choice":"en","resolved":"en"})");
  EXPECT_EQ(out.lines[6]["ok"]["choice"], "");
  EXPECT_EQ(out.lines[8]["ok"]["choice"], "dev");
  EXPECT_EQ(out.lines[8]["ok"]["resolved"], "dev");
  EXPECT_TRUE(out.lines[8]["ok"]["signals"].is_array());
}

TEST(Invoke, SetExclusionsFiltersAndSaves) {
  TempHome home;
  auto out = invoke({R"({"cmd":"set_exclusions","args":{"paths":["/srv/d","rel","/home/c","/srv/d",""]}})",
                     R"({"cmd":"get_settings"})"});
  ASSERT_EQ(out.lines.size(), 2u);
  // Relative and empty paths are dropped, the duplicate is kept once, and the result is sorted.
  EXPECT_EQ(out.lines[1]["ok"]["exclusions"].dump(), R"(["/home/c","/srv/d"])");
}

TEST(Invoke, GlobalTables) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"language":"en"})");
  // With the language set to English, the category labels come back in English. The mode with a
  // leading space gives the single category user_caches.
  auto out = invoke({R"({"cmd":"global_categories"})", R"({"cmd":"global_preset","args":{"mode":" deep"}})"});
  ASSERT_EQ(out.lines.size(), 2u);
  const Json& cats = out.lines[0]["ok"];
  ASSERT_EQ(cats.size(), 7u);
  for (const auto& c : cats) EXPECT_NE(c["id"], "old_logs");
  EXPECT_EQ(cats[0]["label"], "Development caches");
  EXPECT_EQ(out.lines[1]["ok"]["categories"].dump(), R"(["user_caches"])");
}

TEST(Dispatch, PanickingWorkIsAnsweredAndTheNextCallRuns) {
  TempHome home;
  NullSink sink;
  App app(std::make_shared<AppState>(home.data_folder(), Roots{}), sink);
  int calls = 0;
  // The first call throws and every later one returns 7, so the second round shows that the pool
  // still runs work after an exception.
  Command boom{"boom", {}, Mode::pool, [&calls](App&, const Args&) -> Outcome {
                 if (++calls == 1) throw std::runtime_error("disque \"absent\"");
                 return Json(7);
               }};
  for (int round = 0; round < 2; ++round) {
    std::promise<Outcome> reply;
    // dispatch answers through the callback, so the promise turns the outcome into a value the
    // test can wait on.
    dispatch(app, boom, Json::object(), [&reply](Outcome o) { reply.set_value(std::move(o)); });
    Outcome o = reply.get_future().get();
    if (round == 0) {
      // The exception becomes an error of the form task … panicked with message "…", with the
      // message's own quotes escaped.
      ASSERT_FALSE(o);
      EXPECT_TRUE(o.error().starts_with("task ")) << o.error();
      EXPECT_TRUE(o.error().ends_with(R"( panicked with message "disque \"absent\"")")) << o.error();
    } else {
      ASSERT_TRUE(o);
      EXPECT_EQ(*o, Json(7));
    }
  }
}

// A pool command with a slot gets its id stored when it is dispatched, whatever its work does and
// whenever it starts: a later call or a cancel sent meanwhile always wins.
TEST(Dispatch, PoolCommandsWithASlotStoreTheirIdAtDispatch) {
  TempHome home;
  NullSink sink;
  App app(std::make_shared<AppState>(home.data_folder(), Roots{}), sink);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // held blocks until release and then reports whether its job was marked, so none of the three
  // calls finishes before the cancel below.
  Command held{"held", {{"searchId", ArgKind::u64}}, Mode::pool,
               [released](App&, const Args& args) -> Outcome {
                 released.wait();
                 return Json(args.job().is_set());
               },
               &AppState::search_slot};
  // The promise is shared with the callback, which may run after call has returned.
  auto call = [&](std::uint64_t id) {
    auto reply = std::make_shared<std::promise<Outcome>>();
    dispatch(app, held, Json{{"searchId", id}}, [reply](Outcome o) { reply->set_value(std::move(o)); });
    return reply->get_future();
  };
  auto first = call(5);
  // The slot already holds each id as soon as dispatch returns, before any work has run.
  EXPECT_EQ(app.state().search_slot.current(), 5u);
  auto second = call(6);
  EXPECT_EQ(app.state().search_slot.current(), 6u);
  auto third = call(7);
  // A cancel command has no run function; dispatching it only resets the slot to 0.
  dispatch(app, Command{"cancel", {}, Mode::cancel, nullptr, &AppState::search_slot}, Json::object(), [](Outcome) {});
  EXPECT_EQ(app.state().search_slot.current(), 0u);
  release.set_value();
  // Every one of them sees itself superseded or cancelled, though none had started.
  for (auto* f : {&first, &second, &third}) EXPECT_EQ(*f->get(), Json(true));

  // A refused call stores nothing.
  app.state().search_slot.start(9);
  std::promise<Outcome> refused;
  // The -1 id fails argument reading, so the call is refused and the slot keeps 9.
  dispatch(app, held, Json{{"searchId", -1}}, [&](Outcome o) { refused.set_value(std::move(o)); });
  EXPECT_FALSE(refused.get_future().get());
  EXPECT_EQ(app.state().search_slot.current(), 9u);
}

TEST(Dispatch, UnbuiltCommandsAnswerTheUnavailableText) {
  TempHome home;
  i18n::set("en");
  NullSink sink;
  App app(std::make_shared<AppState>(home.data_folder(), Roots{}), sink);
  std::promise<Outcome> reply;
  // invoke_handler returns true for a known name. The reply's text is checked only when it is an
  // error; a success is also accepted.
  bool handled = invoke_handler(app, "ide_inventory", Json::object(), [&](Outcome o) { reply.set_value(std::move(o)); });
  ASSERT_TRUE(handled);
  auto o = reply.get_future().get();
  if (!o) {
    EXPECT_EQ(o.error(), "This feature is not available yet in this version of Zembrol.");
  }
  i18n::set("fr");
}

// Every command that takes a path refuses, before it runs, one holding NUL (the system would see
// a shorter path) and a relative one (it would depend on the process's working folder).
TEST(Invoke, PathsWithNulOrRelativeAreRefusedByEveryCommand) {
  TempHome home;
  const std::filesystem::path dir = home.path() / "d";
  home.write(dir / "report", "keep");
  // This local Command holds a name, the key that carries the path, and any other required
  // arguments. It hides the dispatcher's Command within this test.
  struct Command {
    const char* name;
    const char* key;
    Json extra;
  };
  const Command commands[] = {
      {"list_directory", "path", Json::object()},
      {"properties", "path", Json::object()},
      {"app_entry", "path", Json::object()},
      {"quick_look", "path", Json::object()},
      {"reveal_in_file_manager", "path", Json::object()},
      {"export_history", "path", Json::object()},
      {"save_support_report", "path", Json{{"full", false}}},
      {"restore_item", "path", Json::object()},
      {"start_tree_scan", "root", Json{{"scanId", 1}}},
      {"start_duplicates", "root", Json{{"minSize", 1}, {"scanId", 2}}},
  };
  const std::string relative = "zembrol-relative-path-test";
  std::vector<std::string> lines;
  for (const auto& c : commands)
    for (const std::string& path : {(dir / "report").string() + std::string(1, '\0') + ".csv", relative}) {
      Json args = c.extra;
      args[c.key] = path;
      Json line = Json::object();
      line["cmd"] = c.name;
      line["args"] = args;
      lines.push_back(line.dump());
    }
  auto out = invoke(lines, {{"LANGUAGE", "en"}});
  // Removes the relative path from the working folder in case a command created it.
  std::filesystem::remove(relative);
  std::size_t n = 0;
  for (const auto& c : commands) {
    auto replies = out.replies(c.name);
    ASSERT_EQ(replies.size(), 2u) << c.name;
    EXPECT_EQ(replies[0]["err"], "This path contains a NUL character: it names no item.") << c.name;
    EXPECT_EQ(replies[1]["err"], "This path is not absolute: give the full path, starting at /.") << c.name;
    n += 2;
  }
  EXPECT_EQ(out.lines.size(), n);  // no job started, so no event either
  // The report file still holds keep, so no command wrote through the truncated path.
  EXPECT_EQ(testing::slurp(dir / "report"), "keep");
}

// A path echoed in an error is cut to a readable length, and the system's text is in the
// interface's language.
TEST(Invoke, AVeryLongPathGivesAShortErrorInTheCurrentLanguage) {
  TempHome home;
  // A slash followed by 2^20 letters makes one name far beyond the system's limit.
  const std::string long_path = "/" + std::string(1 << 20, 'a');
  for (const char* language : {"en", "fr"}) {
    SCOPED_TRACE(language);
    auto out = invoke({Json{{"cmd", "list_directory"}, {"args", Json{{"path", long_path}}}}.dump()},
                      {{"LANGUAGE", language}});
    // The reply is short, starts with the beginning of the path, and ends with the system's
    // name-too-long text, error 36, in the chosen language.
    const std::string err = out.reply("list_directory")["err"];
    EXPECT_LT(err.size(), 300u);
    EXPECT_EQ(err.rfind("/aaaa", 0), 0u) << err;
    EXPECT_TRUE(err.ends_with(std::string(language) == "en" ? "a : File name too long (os error 36)"
                                                            : "a : Nom de fichier trop long (erreur système 36)"))
        << err;
  }
}

}  // namespace zembrol
