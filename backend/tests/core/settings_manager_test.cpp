/*
 * Checks the settings record's file form and the store built on it. The tests cover the exact text
 * written for default and non-default values, which inputs parse_settings_file accepts or rejects,
 * and how partial records take defaults. They also cover how SettingsStore loads, saves and
 * updates, with clean_exclusions and resolve_profile tested as small tables. Each store test uses
 * a TempHome, so load, save and update touch only a temporary data folder. The concurrency test
 * depends on update doing its read, change and write as one step, so neither thread's change is
 * lost.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/settings_manager.hpp"
#include "support/testing.hpp"

namespace zembrol {

using testing::TempHome;

namespace {

// Exact text settings_file_text must give for a default Settings: two-space indentation, keys in
// this order, an absent globalCleanup written as null, and no final newline.
const char* const default_file =
    "{\n"
    "  \"globalCleanup\": null,\n"
    "  \"aiConsent\": false,\n"
    "  \"aiConsentProvider\": \"\",\n"
    "  \"aiProvider\": \"\",\n"
    "  \"aiBaseUrl\": \"\",\n"
    "  \"aiModel\": \"\",\n"
    "  \"aiShowNames\": false,\n"
    "  \"exclusions\": [],\n"
    "  \"watch\": {\n"
    "    \"enabled\": false,\n"
    "    \"thresholdMib\": 1024,\n"
    "    \"intervalHours\": 6,\n"
    "    \"autoClean\": false\n"
    "  },\n"
    "  \"language\": \"\",\n"
    "  \"profile\": \"\"\n"
    "}";

// Compares through to_json, so two records count as equal when every serialised field matches;
// used to tell that load fell back to defaults.
bool is_default(const Settings& s) { return to_json(s) == to_json(Settings{}); }

}  // namespace

TEST(SettingsFile, DefaultRecordIsByteExact) {
  std::string text = settings_file_text(Settings{});
  EXPECT_EQ(text, default_file);
  // The two lengths pin the pretty file text against the compact dump of the same record, so a
  // change in indentation or spacing fails here even if the expected text is edited to match.
  EXPECT_EQ(text.size(), 324u);
  EXPECT_EQ(to_json(Settings{}).dump().size(), 252u);
}

TEST(SettingsFile, NonDefaultValuesAreWrittenAsJsonNeedsOnly) {
  Settings s;
  // A non-ASCII letter and a backslash: the file must keep the UTF-8 bytes as they are and escape
  // only the backslash, which JSON requires.
  s.exclusions = {"/home/ana/Vidéos", "/srv/a\\b"};
  s.globalCleanup = GlobalConfig::preset("quick");
  std::string text = settings_file_text(s);
  // Each array element sits on its own line indented four spaces, the backslash is doubled, and a
  // comma follows the closing bracket because more keys come after it.
  EXPECT_NE(text.find("  \"exclusions\": [\n    \"/home/ana/Vidéos\",\n    \"/srv/a\\\\b\"\n  ],"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"globalCleanup\": {\n    \"categories\": [\n      \"user_caches\"\n    ],"),
            std::string::npos)
      << text;
  // Reading the written text back must give the same record, so the pretty form round-trips.
  auto back = parse_settings_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json(*back), to_json(s));
}

// One row of the decode table: a label printed on failure, the file text, and whether
// parse_settings_file must return a value.
struct DecodeCase {
  const char* name;
  const char* text;
  bool valid;
};

TEST(SettingsFile, DecodeTable) {
  // The parser is strict. Duplicate keys at any depth fail, and so do a null where text is
  // expected and numbers outside unsigned 32 bits or written with a fraction or exponent. A
  // byte-order mark, trailing text and invalid UTF-8 also fail, while unknown keys are skipped
  // whatever they hold. A two-value array is accepted, but a twelve-value one, one more than the
  // eleven keys of the default file, is not.
  const DecodeCase cases[] = {
      {"empty object", "{}", true},
      {"surrounding whitespace", " \n {} \n", true},
      {"unknown key skipped", R"({"zoom": [1, {"x": null}], "language": "en"})", true},
      {"array form", R"([null, true])", true},
      {"array form, too long", R"([null,false,"","","","",false,[],{},"","",1])", false},
      {"null language", R"({"language": null})", false},
      {"text in a boolean", R"({"aiConsent": "yes"})", false},
      {"negative interval", R"({"watch": {"intervalHours": -1}})", false},
      {"interval beyond 32 bits", R"({"watch": {"intervalHours": 4294967296}})", false},
      {"fractional threshold", R"({"watch": {"thresholdMib": 1.5}})", false},
      {"exponent threshold", R"({"watch": {"thresholdMib": 1e3}})", false},
      {"duplicate key", R"({"language": "fr", "language": "en"})", false},
      {"duplicate key inside watch", R"({"watch": {"enabled": true, "enabled": false}})", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"trailing text", "{} x", false},
      {"not UTF-8", "{\"language\": \"\xFF\"}", false},
      {"exclusion not a text", R"({"exclusions": ["/a", 3]})", false},
      {"bad global cleanup", R"({"globalCleanup": {"logAgeDays": -2}})", false},
      {"global cleanup null", R"({"globalCleanup": null})", true},
      {"a bare string", R"("settings")", false},
  };
  // Only whether a value comes back is checked; the label identifies the failing row.
  for (const auto& c : cases) {
    auto s = parse_settings_file(c.text);
    EXPECT_EQ(s.has_value(), c.valid) << c.name;
  }
}

TEST(SettingsFile, PartialRecordsTakeDefaults) {
  // Keys missing from the file, including those missing inside watch, keep a default Settings'
  // values, such as thresholdMib 1024 and intervalHours 6, and a missing globalCleanup stays
  // empty.
  auto s = parse_settings_file(R"({"watch": {"enabled": true}, "language": "en", "aiConsent": true})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->watch.enabled);
  EXPECT_EQ(s->watch.thresholdMib, 1024u);
  EXPECT_EQ(s->watch.intervalHours, 6u);
  EXPECT_FALSE(s->watch.autoClean);
  EXPECT_EQ(s->language, "en");
  EXPECT_TRUE(s->aiConsent);
  EXPECT_FALSE(s->globalCleanup);
}

TEST(SettingsStore, DamagedOrMissingFileReadsAsDefaultsAndStaysUntouched) {
  // A missing file loads as defaults without being created, and a file that fails to parse also
  // loads as defaults while its bytes are left exactly as they were.
  TempHome home;
  SettingsStore store(home.data_folder());
  EXPECT_TRUE(is_default(store.load()));
  EXPECT_FALSE(std::filesystem::exists(store.path()));

  auto path = home.write(store.path(), R"({"language": "en", "aiConsent": "yes"})");
  EXPECT_TRUE(is_default(store.load()));
  EXPECT_EQ(testing::read_text(path), R"({"language": "en", "aiConsent": "yes"})");
}

TEST(SettingsStore, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
  TempHome home;
  // The nested folder does not exist yet, so save must create it; afterwards no settings.json.tmp
  // may remain beside the file.
  SettingsStore store(home.data_folder() / "deeper");
  Settings s;
  s.language = "en";
  ASSERT_TRUE(store.save(s));
  EXPECT_EQ(store.load().language, "en");
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "deeper" / "settings.json.tmp"));
}

TEST(SettingsStore, FailedSaveLeavesTheFileAndAnswersTheSystemText) {
  TempHome home;
  SettingsStore store(home.data_folder());
  ASSERT_TRUE(store.save(Settings{}));
  // A folder in the way of the temporary file makes the write fail.
  std::filesystem::create_directories(home.data_folder() / "settings.json.tmp" / "x");
  Settings s;
  s.language = "en";
  auto r = store.save(s);
  ASSERT_FALSE(r);
  // The error must carry the system's own error text under this prefix, and the earlier default
  // file must remain byte for byte.
  EXPECT_NE(r.error().find("(erreur système "), std::string::npos) << r.error();
  EXPECT_EQ(testing::read_text(store.path()), default_file);
}

TEST(SettingsStore, ConcurrentSettersKeepEveryChange) {
  TempHome home;
  // Two threads each append 50 exclusions through update; 100 entries at the end shows that no
  // update worked from a stale record and overwrote the other thread's change.
  SettingsStore store(home.data_folder());
  std::thread a([&] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.update([&](Settings& s) { s.exclusions.push_back("/a" + std::to_string(i)); }));
  });
  std::thread b([&] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.update([&](Settings& s) { s.exclusions.push_back("/b" + std::to_string(i)); }));
  });
  a.join();
  b.join();
  EXPECT_EQ(store.load().exclusions.size(), 100u);
}

TEST(Exclusions, KeepAbsoluteSortedUnique) {
  // Relative and empty entries are dropped, exact duplicates merged, and the rest sorted
  // byte-wise, so /Home/c comes first; case is kept and a trailing slash is not trimmed, so
  // /home/c/ stays apart from /home/c.
  auto list = clean_exclusions({"/srv/d", "relative/x", "/home/c", "/srv/d", "", "/home/c/", "/Home/c"});
  EXPECT_EQ(list, (std::vector<std::string>{"/Home/c", "/home/c", "/home/c/", "/srv/d"}));
  EXPECT_TRUE(clean_exclusions({}).empty());
}

TEST(Profile, ResolutionTable) {
  const std::vector<std::string> none, some{"git"};
  // An empty choice picks dev when the second list is non-empty and general otherwise; a named
  // profile wins over the list, matches regardless of case, and an unknown name such as Developer
  // falls back to general.
  EXPECT_EQ(resolve_profile("", none), "general");
  EXPECT_EQ(resolve_profile("", some), "dev");
  EXPECT_EQ(resolve_profile("dev", none), "dev");
  EXPECT_EQ(resolve_profile("general", some), "general");
  EXPECT_EQ(resolve_profile("DEV", some), "dev");
  EXPECT_EQ(resolve_profile("Developer", none), "general");
}

}  // namespace zembrol
