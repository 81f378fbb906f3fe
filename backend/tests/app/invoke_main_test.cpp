// The headless front end: its options, lines that do not wait, tags, and the setup it shares with
// the application (the index restorer included).
#include <gtest/gtest.h>

#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using testing::InvokeSession;
using testing::TempHome;

// A Documents folder deep and wide enough that a search over it is still walking when the next
// line of the input is dispatched.
void make_documents(const TempHome& home) {
  const fs::path docs = home.path() / "Documents";
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j) fs::create_directories(docs / ("d" + std::to_string(i)) / ("e" + std::to_string(j)));
  home.write("Documents/d0/note.txt", "x");
}

std::string search_line(std::uint64_t id, const std::string& tag, bool wait) {
  Json line = {{"cmd", "run_search"},
               {"args", {{"spec", {{"location", "documents"}, {"kind", "file"}}}, {"searchId", id}}},
               {"tag", tag}};
  if (!wait) line["wait"] = false;
  return line.dump();
}

Json reply_tagged(const testing::InvokeOutput& out, const Json& tag) {
  for (const auto& l : out.lines)
    if (l.contains("cmd") && l.contains("tag") && l["tag"] == tag) return l;
  return Json();
}

TEST(InvokeFrontEnd, HelpListsTheOptionsAndAnUnknownOneIsRefused) {
  TempHome home;
  std::string text;
  FILE* p = ::popen((std::string(ZEMBROL_INVOKE) + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  for (const char* word : {"\"wait\": false", "\"tag\"", "  --help  ", "for tests only"})
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;

  auto out = testing::invoke({R"({"cmd":"get_settings"})"}, {}, {"--no-such-option"});
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_NE(out.stderr_text.find("--no-such-option"), std::string::npos) << out.stderr_text;
  EXPECT_FALSE(fs::exists(home.data_folder()));
}

TEST(InvokeFrontEnd, TagsComeBackWithTheirRepliesAsTheyWere) {
  TempHome home;
  auto out = testing::invoke({
      R"({"cmd":"tree_summary","tag":{"n":[1,"a"]}})",
      R"({"cmd":"no_such","tag":7})",
      R"({"cmd":"history","args":{"limit":"x"},"tag":null})",
      R"({"cmd":"tree_summary"})",
      R"({"cmd":"tree_summary","wait":"no"})",
  });
  ASSERT_EQ(out.lines.size(), 5u);
  EXPECT_EQ(out.lines[0].dump(), R"({"cmd":"tree_summary","tag":{"n":[1,"a"]},"ok":null})");
  EXPECT_EQ(out.lines[1].dump(), R"({"cmd":"no_such","tag":7,"err":"Command no_such not found"})");
  EXPECT_EQ(out.lines[2]["tag"], nullptr);
  EXPECT_TRUE(out.lines[2].contains("tag"));
  EXPECT_EQ(out.lines[3].dump(), R"({"cmd":"tree_summary","ok":null})");
  EXPECT_TRUE(out.lines[4]["cmd"].is_null());
}

// The second search is read and dispatched while the first still walks: the first is superseded
// and answers null; each reply carries its own tag.
TEST(InvokeFrontEnd, ALineThatDoesNotWaitIsSupersededByTheNextOfItsKind) {
  TempHome home;
  make_documents(home);
  auto out = testing::invoke({search_line(11, "first", false), search_line(12, "second", true)});
  EXPECT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.replies("run_search").size(), 2u);
  EXPECT_TRUE(reply_tagged(out, "first")["ok"].is_null()) << reply_tagged(out, "first").dump();
  const Json second = reply_tagged(out, "second");
  ASSERT_TRUE(second["ok"].is_object()) << second.dump();
  EXPECT_FALSE(second["ok"]["hits"].empty());
}

TEST(InvokeFrontEnd, ACancelSentRightAfterASearchIsNotLost) {
  TempHome home;
  make_documents(home);
  auto out = testing::invoke({search_line(21, "search", false), R"({"cmd":"cancel_search","tag":"cancel"})"});
  EXPECT_TRUE(reply_tagged(out, "cancel")["ok"].is_null());
  const Json search = reply_tagged(out, "search");
  ASSERT_TRUE(search.contains("ok")) << search.dump();
  EXPECT_TRUE(search["ok"].is_null()) << search.dump();
}

// A scan's index is saved; the next headless session restores it as the application does.
TEST(InvokeFrontEnd, TheIndexOfTheLastScanIsRestoredAtStart) {
  TempHome home;
  home.write("Music/a.ogg", std::string(5000, 'a'));
  home.write("Music/sub/b.ogg", std::string(3000, 'b'));
  const std::string root = (home.path() / "Music").string();
  Json done;
  {
    InvokeSession s;
    s.send(Json{{"cmd", "start_tree_scan"}, {"args", {{"root", root}, {"scanId", 3}}}}.dump());
    done = s.event("tree-scan", [](const Json& p) { return p["kind"] == "done"; });
    ASSERT_TRUE(done.is_object());
    auto out = s.finish();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.events("index-restored").empty());
  }
  ASSERT_TRUE(fs::exists(home.data_folder() / "index.bin"));

  InvokeSession s;
  const Json restored = s.event("index-restored");
  EXPECT_EQ(sorted(restored), sorted(done["summary"]));
  EXPECT_EQ(restored["root"], root);
  const Json summary = s.call("tree_summary");
  EXPECT_EQ(summary["ok"], restored);
  auto out = s.finish();
  EXPECT_EQ(out.stderr_text, "");
}

TEST(InvokeFrontEnd, ADamagedIndexIsReportedOnStandardErrorAndLeftOut) {
  TempHome home;
  home.write(home.data_folder() / "index.bin", "ZBIX1\nnot an index");
  auto out = testing::invoke({});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.stderr_text.starts_with("Index précédent ignoré : ")) << out.stderr_text;
  EXPECT_EQ(std::count(out.stderr_text.begin(), out.stderr_text.end(), '\n'), 1);
  EXPECT_TRUE(out.events("index-restored").empty());

  // Without a file: nothing on standard error and no event either.
  fs::remove(home.data_folder() / "index.bin");
  out = testing::invoke({R"({"cmd":"tree_summary"})"});
  EXPECT_EQ(out.stderr_text, "");
  EXPECT_TRUE(out.reply("tree_summary")["ok"].is_null());
}

}  // namespace
}  // namespace zembrol
