// The headless front end: its options, lines that do not wait, tags, and the setup it shares with
// the application (the index restorer included).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs zembrol-invoke with `input` on stdin, `out` as its stdout and `options`; its exit status
// (-signal when a signal ended it) and its standard error.
std::pair<int, std::string> run_into(int out, const fs::path& input, const std::vector<std::string>& options) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {-1000, "pipe"};
  std::vector<char*> argv{const_cast<char*>("zembrol-invoke")};
  for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(input.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err[1], 2);
    ::execv(ZEMBROL_INVOKE, argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), text};
}

TEST(InvokeFrontEnd, AnOutputThatCannotBeWrittenFailsTheRun) {
  TempHome home;
  const fs::path input = home.write("input.jsonl", R"({"cmd":"get_settings"})" "\n");
  struct Output {
    const char* name;
    int error;
    std::function<int()> open;  // a descriptor the program writes into
  };
  const std::vector<Output> outputs = {
      {"a full disk", ENOSPC, [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
      {"a pipe nobody reads", EPIPE,
       [] {
         int p[2];
         if (::pipe2(p, O_CLOEXEC) != 0) return -1;
         ::close(p[0]);
         return p[1];
       }},
  };
  for (const auto& output : outputs) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--help"}}) {
      SCOPED_TRACE(std::string(output.name) + (options.empty() ? ", a reply line" : ", the help"));
      const int out = output.open();
      ASSERT_GE(out, 0);
      auto [status, err] = run_into(out, input, options);
      ::close(out);
      EXPECT_EQ(status, 1) << err;
      // Whichever language the run is in, the message names the program and the system's error.
      EXPECT_EQ(err.rfind("zembrol-invoke", 0), 0u) << err;
      EXPECT_NE(err.find(" " + std::to_string(output.error) + ")"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace zembrol
