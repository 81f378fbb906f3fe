/*
 * Tests the file search on a temporary home: spec decoding and encoding, the filters, project
 * detection, result limits, folder sizes, location fallback, cancellation and the run_search
 * command. Tests put their files under the home's Documents folder, turn a JSON spec into a
 * SearchSpec through spec_from, and call file_search::run with the fixture's Roots and IndexCell.
 * names() reduces the hits to paths relative to that folder, so expected sets stay short. SetUp
 * picks English because some checks compare translated notes and error texts.
 */
#include "scan/file_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;

// Makes a file whose logical length is exactly `size`. One byte is written so the file exists,
// then resize_file sets the length. With the default of 10, the name and extension filters see a
// small non-empty file.
void write_file(const fs::path& p, std::uint64_t size = 10) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary) << "x"; }
  fs::resize_file(p, size);  // sparse: the logical length is what the size filters read
}

// Sets both the access and the modification time to now minus `seconds_ago`. A negative value
// dates the file in the future: -3 days puts future.log three days ahead. AT_SYMLINK_NOFOLLOW
// changes a link's own times, not its target's.
void age(const fs::path& p, std::int64_t seconds_ago) {
  std::time_t t = std::time(nullptr) - seconds_ago;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Failures are recorded as non-fatal expectations, so a bad spec still returns a partly filled
// SearchSpec and the test goes on.
SearchSpec spec_from(const std::string& json) {
  SearchSpec s;
  auto parsed = parse_json(json);
  EXPECT_TRUE(parsed) << json;
  auto r = read_search_spec(*parsed, s);
  // read_search_spec returns an error that tests true only when decoding failed, so success is an
  // empty result. The message is streamed only when the expectation fails, which is the only case
  // where it is set.
  EXPECT_FALSE(r) << *r;
  return s;
}

class FileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set("en");
    // Builds the roots for Linux explicitly, so location keys resolve against the temporary home
    // with the Linux folder layout.
    roots = Roots::for_os(home.path(), platform::Os::Linux);
    top = home.path() / "Documents";
    fs::create_directories(top);
  }
  // Puts the language back to French after each test, so the next test does not inherit English
  // from this fixture.
  void TearDown() override { i18n::set("fr"); }

  // Returns a set, so neither the order of the hits nor the sort option affects the comparison. A
  // hit in a subfolder shows as "pics/d.jpg".
  std::set<std::string> names(const std::string& json) {
    auto spec = spec_from(json);
    auto r = file_search::run(spec, cell, roots, Cancel::never());
    EXPECT_TRUE(r);
    std::set<std::string> out;
    if (r)
      for (const auto& h : r->hits) out.insert(fs::path(h.entry.path).lexically_relative(top).string());
    return out;
  }

  testing::TempHome home;
  Roots roots;
  IndexCell cell;
  fs::path top;
};

TEST_F(FileSearch, SpecDecodingDefaultsArraysAndErrors) {
  // The unknown key "other" is ignored, and keys that are absent keep their empty or zero
  // defaults.
  auto s = spec_from(R"({"kind":"file","minSizeMib":2,"extensions":["jpg"],"other":1})");
  EXPECT_EQ(s.kind, "file");
  EXPECT_EQ(s.minSizeMib, 2u);
  EXPECT_EQ(s.location, "");
  EXPECT_EQ(s.sort, "");
  // The array form is positional in the same order as the written keys. Here location is
  // "downloads", kind "dir", minSizeMib 1, maxSizeMib 2, olderThanDays 3 and newerThanDays 4. The
  // fields after the sixth are absent and take their defaults.
  auto a = spec_from(R"(["downloads","dir",1,2,3,4])");
  EXPECT_EQ(a.location, "downloads");
  EXPECT_EQ(a.newerThanDays, 4u);
  EXPECT_TRUE(a.extensions.empty());

  struct Bad {
    const char* json;
    const char* reason;
  };
  // Each bad input must give exactly this reason text. The last one has 11 elements, one more than
  // the 10 fields of SearchSpec.
  const Bad bad[] = {
      {R"({"kind":null})", "invalid type: null, expected a string"},
      {R"({"minSizeMib":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"extensions":"jpg"})", "invalid type: string \"jpg\", expected a sequence"},
      {R"(["","",0,0,0,0,[],[],"","",1])", "invalid length 11, expected struct SearchSpec with 10 elements"},
  };
  for (const auto& b : bad) {
    SearchSpec out;
    auto r = read_search_spec(*parse_json(b.json), out);
    ASSERT_TRUE(r) << b.json;
    EXPECT_EQ(*r, b.reason);
  }
  SearchSpec written;
  written.kind = "file";
  written.nameContains = {"a"};
  // Every field is written, even empty ones, in the order the array form reads them.
  EXPECT_EQ(to_json(written).dump(),
            R"({"location":"","kind":"file","minSizeMib":0,"maxSizeMib":0,"olderThanDays":0,"newerThanDays":0,)"
            R"("extensions":[],"nameContains":["a"],"sort":"","explanation":""})");
}

TEST_F(FileSearch, FiltersTable) {
  write_file(top / "a.JPG");
  write_file(top / "b.png");
  write_file(top / "c.txt");
  write_file(top / "pics/d.jpg");
  write_file(top / "annual-report-2024.pdf");
  write_file(top / "report.pdf");
  // The size bounds count whole MiB. With minSizeMib 1, exact.bin (1048576) passes and under.bin
  // (1048575) does not. With maxSizeMib 1, top.bin (2097151) is kept and over.bin (2097152) is
  // dropped, so the maximum admits anything below the next MiB.
  write_file(top / "sizes/exact.bin", 1048576);
  write_file(top / "sizes/under.bin", 1048575);
  write_file(top / "sizes/top.bin", 2097151);
  write_file(top / "sizes/over.bin", 2097152);
  write_file(top / "ages/hours.log");
  // The ages are 23 hours, 7 days 23 hours, and 3 days in the future. olderThanDays 1 keeps only
  // week.log. newerThanDays 7 still keeps week.log, so its age counts as 7 whole days, and the
  // future file counts as new.
  age(top / "ages/hours.log", 23 * 3600);
  write_file(top / "ages/week.log");
  age(top / "ages/week.log", 7 * 86400 + 23 * 3600);
  write_file(top / "ages/future.log");
  age(top / "ages/future.log", -86400 * 3);
  // The two folders differ only in case. The "target" name filter finds the file in "Target" but
  // neither lists nor enters the lowercase "target" folder.
  write_file(top / "Target/in-target.txt");
  write_file(top / "target/hidden-away.txt");

  struct Case {
    const char* spec;
    std::set<std::string> found;
  };
  // A spec without a kind finds nothing, and so does the unknown kind "files". Extensions are
  // trimmed, lose a leading dot and match without regard to case. Folders and projects never match
  // an extension filter, while "any" does. The name terms are trimmed, a blank term is ignored,
  // and every remaining term must appear, which leaves out report.pdf.
  const Case cases[] = {
      {R"({"location":"documents","extensions":["jpg"]})", {}},
      {R"({"location":"documents","kind":"files"})", {}},
      {R"({"location":"documents","kind":"file","extensions":["JPG"," .png "]})", {"a.JPG", "b.png", "pics/d.jpg"}},
      {R"({"location":"documents","kind":"dir","extensions":["jpg"]})", {}},
      {R"({"location":"documents","kind":"project","extensions":["jpg"]})", {}},
      {R"({"location":"documents","kind":"any","extensions":["jpg"]})", {"a.JPG", "pics/d.jpg"}},
      {R"({"location":"documents","kind":"file","nameContains":[" Report","2024 ","   "]})", {"annual-report-2024.pdf"}},
      {R"({"location":"documents","kind":"file","minSizeMib":1})", {"sizes/exact.bin", "sizes/top.bin", "sizes/over.bin"}},
      {R"({"location":"documents","kind":"file","minSizeMib":1,"maxSizeMib":1})", {"sizes/exact.bin", "sizes/top.bin"}},
      {R"({"location":"documents","kind":"file","olderThanDays":1,"extensions":["log"]})", {"ages/week.log"}},
      {R"({"location":"documents","kind":"file","newerThanDays":7,"extensions":["log"]})",
       {"ages/hours.log", "ages/week.log", "ages/future.log"}},
      {R"({"location":"documents","kind":"file","nameContains":["target"]})", {"Target/in-target.txt"}},
      {R"({"location":"documents","kind":"dir","nameContains":["target"]})", {"Target"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.spec), c.found) << c.spec;
}

// package.json, go.mod and .git mark a project. The hit's note lists the markers found in that
// folder.
TEST_F(FileSearch, ProjectsAreFoundWithTheirMarkersAndNeverEntered) {
  write_file(top / "app/package.json");
  write_file(top / "app/src/main.js");
  age(top / "app/src/main.js", 5 * 86400);
  age(top / "app/package.json", 9 * 86400);
  // The project folder is not entered, so this marker makes no second project. Its fresh date
  // still counts toward the activity of "app".
  write_file(top / "app/nested/Cargo.toml");  // inside a project: not found
  fs::create_directories(top / "plain/.git");
  write_file(top / "group/tool/go.mod");
  write_file(top / "group/tool/.git/HEAD");

  auto spec = spec_from(R"({"location":"documents","kind":"project","sort":"newest"})");
  auto r = file_search::run(spec, cell, roots, Cancel::never());
  ASSERT_TRUE(r);
  std::map<std::string, SearchHit> by_name;
  for (const auto& h : r->hits) by_name[h.entry.name] = h;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["plain"].note, "Project (.git)");
  EXPECT_EQ(by_name["tool"].note, "Project (go.mod, .git)");
  EXPECT_EQ(by_name["app"].note, "Project (package.json)");
  // The project's activity is its newest file, folders and .git not counted.
  EXPECT_NEAR(by_name["app"].activityUnix, std::time(nullptr), 60);
  // Once Cargo.toml is two days old, the newest file in app is two days old (others are 5 and 9
  // days), so app passes olderThanDays 1. The fresh go.mod keeps "tool" out, and "plain" with
  // activity 0 passes as old.
  age(top / "app/nested/Cargo.toml", 2 * 86400);
  auto again = file_search::run(spec_from(R"({"location":"documents","kind":"project","olderThanDays":1})"), cell,
                                roots, Cancel::never());
  ASSERT_TRUE(again);
  // "tool" has a fresh go.mod; "plain" has nothing but its .git, so no activity at all (0).
  std::map<std::string, std::int64_t> activity;
  for (const auto& h : again->hits) activity[h.entry.name] = h.activityUnix;
  EXPECT_EQ(activity.size(), 2u);
  EXPECT_NEAR(activity["app"], std::time(nullptr) - 2 * 86400, 5);
  EXPECT_EQ(activity["plain"], 0);
}

TEST_F(FileSearch, LimitsAndTruncation) {
  // The file sizes run from 1 to n bytes. Sorted by size, the first hit is the largest, n. Hits
  // stop at 200, and truncated is set only when a 201st match existed.
  for (int n : {201, 200}) {
    SCOPED_TRACE(n);
    fs::remove_all(top);
    for (int i = 0; i < n; ++i) write_file(top / ("f" + std::to_string(i)), static_cast<std::uint64_t>(i + 1));
    auto r = file_search::run(spec_from(R"({"location":"documents","kind":"file","sort":"size"})"), cell, roots,
                              Cancel::never());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hits.size(), 200u);
    EXPECT_EQ(r->truncated, n == 201);
    EXPECT_EQ(r->hits.front().entry.logical, static_cast<std::uint64_t>(n));
    EXPECT_EQ(r->root, top.string());
  }
  // The walk starts no new folder past 2000 candidates: even with every folder then dropped by
  // the size bound, the result says that it is incomplete.
  fs::remove_all(top);
  // 30 folders with 100 subfolders each make 3030 folders, past the 2000-candidate limit of the
  // walk.
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 100; ++j) fs::create_directories(top / ("a" + std::to_string(i)) / ("b" + std::to_string(j)));
  auto r = file_search::run(spec_from(R"({"location":"documents","kind":"dir","minSizeMib":1})"), cell, roots,
                            Cancel::never());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->hits.empty());
  EXPECT_TRUE(r->truncated);
}

TEST_F(FileSearch, FoldersAreMeasuredForSizeBoundsAndTheSizeSort) {
  fs::create_directories(top / "big/inner");
  // Real bytes are written here, not a sparse length, so the allocated size of both folders
  // reaches 3 MiB.
  std::ofstream(top / "big/inner/blob.bin", std::ios::binary) << std::string(3 * 1048576, 'b');
  write_file(top / "small/a.txt", 100);
  auto r = file_search::run(spec_from(R"({"location":"documents","kind":"dir","minSizeMib":2})"), cell, roots,
                            Cancel::never());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->hits.size(), 2u);
  for (const auto& h : r->hits) {
    EXPECT_TRUE(h.entry.name == "big" || h.entry.name == "inner") << h.entry.name;
    // allocated is optional on an entry; a folder that passed the size bound has it filled with
    // the size of everything below it, nested files included.
    EXPECT_GE(h.entry.allocated.value_or(0), 3u * 1048576);
  }
}

// An unknown key, or a key whose folder is absent, resolves to the home. An explicit path given
// for "analyse" wins. "projects" turns to ~/code only once that folder exists.
TEST_F(FileSearch, LocationsFallBackToHome) {
  std::optional<fs::path> none;
  EXPECT_EQ(file_search::resolve_location("analyse", none, roots), home.path());
  EXPECT_EQ(file_search::resolve_location("analyse", fs::path("/srv/x"), roots), fs::path("/srv/x"));
  EXPECT_EQ(file_search::resolve_location("projects", none, roots), home.path());
  fs::create_directories(home.path() / "code");
  EXPECT_EQ(file_search::resolve_location("projects", none, roots), home.path() / "code");
  EXPECT_EQ(file_search::resolve_location("library", none, roots), home.path() / ".local/share");
  EXPECT_EQ(file_search::resolve_location("nowhere", none, roots), home.path());
  auto r = file_search::run(spec_from(R"({"location":"downloads","kind":"any"})"), cell, roots, Cancel::never());
  ASSERT_TRUE(r);  // Downloads does not exist: no hits, not an error
  EXPECT_TRUE(r->hits.empty());
  EXPECT_FALSE(r->truncated);
}

TEST_F(FileSearch, CancelledOrSupersededSearchGivesNothing) {
  for (int i = 0; i < 50; ++i) write_file(top / ("d" + std::to_string(i)) / "f.txt");
  Slot slot;
  // Each start hands out a token for a new search id, and a later start makes earlier tokens
  // stale.
  auto token = slot.start(4);
  slot.start(5);  // a later search took the slot
  // A stale or cancelled token makes run return an empty result instead of partial hits.
  EXPECT_FALSE(file_search::run(spec_from(R"({"location":"documents","kind":"any"})"), cell, roots, token));
  auto current = slot.start(6);
  slot.cancel();
  EXPECT_FALSE(file_search::run(spec_from(R"({"location":"documents","kind":"any"})"), cell, roots, current));
}

TEST_F(FileSearch, CommandAnswersTheResultOrTheReaderError) {
  write_file(top / "note.md");
  // The four command lines run in one invocation, and their replies are collected in order.
  auto out = testing::invoke({
      R"({"cmd":"run_search","args":{"spec":{"location":"documents","kind":"file"},"searchId":3}})",
      R"({"cmd":"run_search","args":{"spec":{"kind":null},"searchId":4}})",
      R"({"cmd":"run_search","args":{"spec":{},"searchId":0}})",
      R"({"cmd":"cancel_search"})",
  });
  auto ok = out.reply("run_search");
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  const auto& result = ok["ok"];
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  // The key order of the serialized result is checked, not only its contents.
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "hits", "truncated"}));
  ASSERT_EQ(result["hits"].size(), 1u);
  std::vector<std::string> hit_keys;
  for (auto it = result["hits"][0].begin(); it != result["hits"][0].end(); ++it) hit_keys.push_back(it.key());
  ASSERT_GE(hit_keys.size(), 3u);
  EXPECT_EQ(hit_keys[0], "name");
  EXPECT_EQ(hit_keys[hit_keys.size() - 2], "activityUnix");
  EXPECT_EQ(hit_keys.back(), "note");
  // A plain file carries no note, so the field is written as null rather than left out.
  EXPECT_TRUE(result["hits"][0]["note"].is_null());

  auto replies = out.replies("run_search");
  ASSERT_EQ(replies.size(), 3u);
  // A bad spec is answered with the reader's own message, prefixed with the argument and command
  // names.
  EXPECT_EQ(replies[1]["err"], "invalid args `spec` for command `run_search`: invalid type: null, expected a string");
  // An empty spec with id 0 is also answered with an error, not with a result.
  EXPECT_TRUE(replies[2].contains("err"));
  EXPECT_TRUE(out.reply("cancel_search")["ok"].is_null());
}

}  // namespace
}  // namespace zembrol
