// Package caches and developer actions: stand-in npm, pnpm, Yarn and cargo programs on PATH that
// record how they were run, real npm under a temporary HOME, a stand-in docker passed as the
// program and the real docker without an engine; the journal after each action.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "devtools/dev_tools.hpp"
#include "platform/platform.hpp"
#include "scan/docker_analyzer.hpp"
#include "support/docker_stand_in.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::developer_tools::tools;
using zembrol::testing::DockerStandIn;
using zembrol::testing::TempHome;

namespace {

// A package tool standing in for the real one: it logs "args|working folder" to NAME.log, and for
// its folder command (kind "folder") or any other run (kind "clean") answers from the files
// NAME.KIND.out (stdout), .err (stderr), .code (exit code), .hang (sleeps) and .rm (a path it removes).
void stand_in(const fs::path& bin, const std::string& name) {
  // The script finds its own folder and name from $0, so one body serves every tool, and pwd -P
  // logs the working folder with symlinks resolved, which shows where cargo really ran.
  zembrol::testing::write_program(bin / name, R"SH(#!/bin/sh
dir=$(dirname "$0")
name=$(basename "$0")
printf '%s|%s\n' "$*" "$(pwd -P)" >> "$dir/$name.log"
case "$*" in
  "store path"|"cache dir"|"config get cache") kind=folder;;
  *) kind=clean;;
esac
f="$dir/$name.$kind"
[ -e "$f.hang" ] && sleep 30
[ -e "$f.err" ] && cat "$f.err" >&2
[ -e "$f.rm" ] && rm -rf "$(cat "$f.rm")"
[ -e "$f.out" ] && cat "$f.out"
exit "$(cat "$f.code" 2>/dev/null || echo 0)"
)SH");
}

// Each test gets a temporary home, a bin folder first on PATH, and a History on the home's data
// folder; the scripts for npm, pnpm, yarn and cargo are written before the test body, English is
// set for the expected messages and French is set back afterwards.
struct Tools : ::testing::Test {
  TempHome home;
  fs::path bin = home.path() / "bin";
  // Declared after bin, so bin is already set when it is built, since members initialise in
  // declaration order.
  zembrol::testing::PathFirst path{bin};
  History history{home.data_folder()};
  Tools() {
    i18n::set("en");
    for (const char* t : {"npm", "pnpm", "yarn", "cargo"}) stand_in(bin, t);
  }
  ~Tools() override { i18n::set("fr"); }
  // Writes one answer file, such as pnpm.folder.out, which the script reads on its next run.
  void answer(const std::string& tool, const std::string& file, const std::string& text) const {
    zembrol::testing::write(bin / (tool + "." + file), text);
  }
  // Lines of the tool's log in run order, each "args|folder"; empty when the tool never ran and
  // the log does not exist.
  std::vector<std::string> log(const std::string& tool) const {
    std::vector<std::string> out;
    std::ifstream f(bin / (tool + ".log"));
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
  std::vector<Json> journal() const { return history.list(); }
};

// Finds a tool's status by id and throws when it is absent, so a missing tool fails the test
// instead of reading a wrong entry.
const ToolStatus& of(const std::vector<ToolStatus>& list, const std::string& id) {
  for (const auto& s : list)
    if (s.id == id) return s;
  throw std::runtime_error("no status for " + id);
}

}  // namespace

TEST_F(Tools, FolderCommandAnswers) {
  const fs::path store = home.path() / "store";
  zembrol::testing::write(store / "pkg", std::string(5000, 'p'));
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // of pnpm's folder command
    bool available;
    bool measured;
  };
  // The folder answer must be an absolute path on the last non-blank stdout line, with spaces and
  // a carriage return trimmed; stderr is ignored. Exit code 1, a timeout, a relative path or a
  // trailing warning make the tool unavailable. A folder that does not exist yet still counts as
  // available but has no measured size.
  const std::vector<Case> cases = {
      {"an absolute path", {{"folder.out", store.string() + "\n"}}, true, true},
      {"a notice on standard error", {{"folder.out", store.string() + "\n"}, {"folder.err", "WARN update available\n"}}, true, true},
      {"the last line of several, blanks trimmed", {{"folder.out", "Using store\n  " + store.string() + "  \r\n"}}, true, true},
      {"a folder not created yet", {{"folder.out", (home.path() / "later").string()}}, true, false},
      {"a relative path", {{"folder.out", "store\n"}}, false, false},
      {"a warning as the last line", {{"folder.out", store.string() + "\nWARN something\n"}}, false, false},
      {"nothing", {}, false, false},
      {"a failing command", {{"folder.out", store.string() + "\n"}, {"folder.code", "1"}}, false, false},
      {"a command that hangs past its limit", {{"folder.out", store.string() + "\n"}, {"folder.hang", ""}}, false, false},
  };
  for (const auto& c : cases) {
    // Answer files from the previous case are removed first, because the script reacts to
    // whichever of them exist.
    for (const char* f : {"folder.out", "folder.err", "folder.code", "folder.hang"}) fs::remove(bin / ("pnpm." + std::string(f)));
    for (const auto& [f, text] : c.files) answer("pnpm", f, text);
    // Only the hanging case gets a short limit: a loaded machine may take a while to start a shell.
    Limits limits;
    if (c.files.count("folder.hang")) limits.folder = std::chrono::milliseconds(500);
    const auto began = std::chrono::steady_clock::now();
    const ToolStatus s = of(status(limits), "pnpm");
    // The ten-second bound shows status gave up at its limit instead of waiting out the script's
    // 30-second sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(s.command, "pnpm store prune");
    EXPECT_EQ(s.available, c.available) << c.what;
    EXPECT_EQ(s.cacheBytes.has_value(), c.measured) << c.what;
    if (c.measured) {
      // The store holds one 5000-byte file; the size is checked only as a lower bound.
      EXPECT_GE(s.cacheBytes.value_or(0), 5000u) << c.what;
    }
    // With an unusable folder answer, cachePath is empty and clean fails with the not-installed
    // message.
    if (!c.available) {
      EXPECT_EQ(s.cachePath, "") << c.what;
      auto r = clean("pnpm", limits);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), "pnpm is not installed.") << c.what;
    }
  }
  // Every tool ran as an argument vector: the folder commands exactly as written.
  EXPECT_EQ(log("yarn").front(), "cache dir|" + fs::current_path().string());
}

TEST_F(Tools, StatusOrderAndMissingTools) {
  fs::remove(bin / "yarn");
  fs::remove(bin / "npm");
  // With npm and yarn removed from bin, both are reported unavailable, yet each keeps its place in
  // the fixed order npm, pnpm, yarn; cargo is not part of this list.
  zembrol::testing::PathFirst only(bin, true);
  auto list = status();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "npm");
  EXPECT_EQ(list[1].id, "pnpm");
  EXPECT_EQ(list[2].id, "yarn");
  EXPECT_EQ(list[0].command, "npm cache clean --force");
  EXPECT_FALSE(list[0].available);
  EXPECT_FALSE(list[2].available);
  // An unavailable tool serialises with an empty cachePath and a null cacheBytes, keys in this
  // order.
  EXPECT_EQ(to_json(list[2]).dump(),
            R"({"id":"yarn","command":"yarn cache clean","available":false,"cachePath":"","cacheBytes":null})");
}

TEST_F(Tools, CleanMeasuresRunsAndJournals) {
  const fs::path cache = home.path() / "yarn-cache";
  zembrol::testing::write(cache / "v6/big", std::string(20000, 'y'));
  answer("yarn", "folder.out", cache.string() + "\n");
  // The clean deletes the v6 folder inside the cache, so freedBytes must reach at least the 20000
  // bytes written there.
  answer("yarn", "clean.rm", (cache / "v6").string());
  answer("yarn", "clean.out", "1\n2\n3\n4\n5\n6\n7\n");
  answer("yarn", "clean.err", "warning: done\n");

  auto r = run_action("tool", "yarn", history, home.path(), "docker");
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(r->freedBytes, 20000u);
  // Stdout has seven lines and stderr one; keeping the last six of the combined output drops 1 and
  // 2, and the final newline is trimmed.
  EXPECT_EQ(r->output, "3\n4\n5\n6\n7\nwarning: done") << "the last 6 lines of stdout then stderr";
  // The clean command runs in the current folder, not inside the cache folder.
  EXPECT_EQ(log("yarn").back(), "cache clean|" + fs::current_path().string());
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  // A successful clean adds one journal entry with the tool id as detail and the same freed amount
  // as the result.
  EXPECT_EQ(j[0]["kind"], "toolClean");
  EXPECT_EQ(j[0]["detail"], "yarn");
  EXPECT_EQ(j[0]["freedBytes"], r->freedBytes);

  // A cache folder that does not exist cleans to 0.
  answer("pnpm", "folder.out", (home.path() / "none").string());
  auto none = run_action("tool", "pnpm", history, home.path(), "docker");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->freedBytes, 0u);
  EXPECT_EQ(journal().size(), 2u);
}

TEST_F(Tools, FailuresLeaveNoJournalLine) {
  answer("yarn", "folder.out", home.path().string());
  // yarn's clean exits 1 after printing a message, and pnpm's clean hangs.
  answer("yarn", "clean.out", "error An unexpected error occurred\n");
  answer("yarn", "clean.code", "1");
  answer("pnpm", "folder.out", home.path().string());
  answer("pnpm", "clean.hang", "");
  struct Case {
    const char* kind;
    const char* target;
    std::string error;
  };
  // Tool ids and action kinds match case-sensitively. A failing clean reports its own output as
  // the error, and a timed-out one a fixed message. A cargo target that does not exist and a
  // malformed image id are refused.
  const std::vector<Case> cases = {
      {"tool", "NPM", "Unknown tool."},
      {"Tool", "npm", "Unknown action."},
      {"tool", "yarn", "error An unexpected error occurred"},
      {"tool", "pnpm", "The command failed."},
      {"cargo", "/nowhere/at/all", "Project not found."},
      {"docker", "sha256:abc", "Invalid image ID."},
  };
  for (const auto& c : cases) {
    Limits limits;  // short only for the clean that hangs
    if (std::string_view(c.target) == "pnpm") limits.clean = std::chrono::milliseconds(500);
    auto r = run_action(c.kind, c.target, history, home.path(), "docker", limits);
    ASSERT_FALSE(r) << c.kind << " " << c.target;
    EXPECT_EQ(r.error(), c.error) << c.kind << " " << c.target;
  }
  // None of these failures, including those that ran a command, added a journal entry.
  EXPECT_TRUE(journal().empty());
}

TEST(RealNpm, StatusAndCleanUnderATemporaryHome) {
  TempHome home;
  i18n::set("en");
  // Skipped where npm is not found on PATH.
  if (!platform::find_program("npm")) GTEST_SKIP() << "npm is not installed";
  // Put something in npm's own content cache first, as a download would.
  const fs::path cacache = home.path() / ".npm/_cacache";
  zembrol::testing::write(cacache / "content-v2/sha512/aa/blob", std::string(30000, 'n'));
  const ToolStatus s = of(status(), "npm");
  EXPECT_TRUE(s.available);
  // The reported cache is the _cacache folder inside the temporary home, and its measured size
  // counts the blob written there.
  EXPECT_EQ(s.cachePath, cacache.string());
  ASSERT_TRUE(s.cacheBytes);
  EXPECT_GE(*s.cacheBytes, 30000u);
  auto r = clean("npm");
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(r->freedBytes, 30000u);
  EXPECT_FALSE(fs::exists(cacache / "content-v2/sha512/aa/blob"));
  i18n::set("fr");
}

TEST_F(Tools, CargoCleanRunsInTheResolvedProjectInsideHome) {
  const fs::path project = home.path() / "code/app";
  zembrol::testing::write(project / "Cargo.toml", "[package]\n");
  zembrol::testing::write(project / "target/debug/big", std::string(40000, 'c'));
  // The target is given through a symlink; the log, written with pwd -P, must show cargo ran in
  // the resolved project folder.
  fs::create_symlink(project, home.path() / "app-link");
  answer("cargo", "clean.rm", (project / "target").string());
  answer("cargo", "clean.err", "     Removed 1 file\n");

  const std::string typed = (home.path() / "app-link").string();
  auto r = run_action("cargo", typed, history, home.path(), "docker");
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(r->freedBytes, 40000u);
  EXPECT_EQ(r->output, "     Removed 1 file");
  EXPECT_EQ(log("cargo"), (std::vector<std::string>{"clean|" + project.string()}));
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["kind"], "cargoClean");
  // The journal entry keeps the target as received, while the log shows the resolved folder.
  EXPECT_EQ(j[0]["detail"], typed) << "the target as received, not its resolved form";

  // No target folder: still runs, frees nothing.
  fs::remove(bin / "cargo.clean.rm");
  auto again = cargo_clean(project.string(), home.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->freedBytes, 0u);
  // The direct call still ran cargo, giving a second log line.
  EXPECT_EQ(log("cargo").size(), 2u);
}

TEST_F(Tools, CargoCleanRefusesWhatIsNotACargoProjectOfTheHome) {
  TempHome other;  // a folder outside this home
  const fs::path outside = other.path() / "proj";
  zembrol::testing::write(outside / "Cargo.toml", "");
  fs::create_symlink(outside, home.path() / "outside-link");
  zembrol::testing::write(home.path() / "nocargo/src/main.rs", "");
  fs::create_directories(home.path() / "dircargo/Cargo.toml");
  const std::string refusal = "This folder is not a Cargo project in your home folder.";
  // A link leading outside the home, the outside folder itself, a folder with no Cargo.toml, and
  // one where Cargo.toml is a folder: each gets the same refusal.
  for (const fs::path& p : {home.path() / "outside-link", outside, home.path() / "nocargo", home.path() / "dircargo"}) {
    auto r = cargo_clean(p.string(), home.path());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), refusal) << p;
  }
  EXPECT_TRUE(log("cargo").empty()) << "cargo never ran";
}

TEST_F(Tools, DockerImageRemoval) {
  DockerStandIn docker(home.path() / "docker");
  const std::string unused = "sha256:" + std::string(64, 'a');
  const std::string used = "sha256:" + std::string(64, 'b');
  // One stopped container uses the second image; the image list rows are id|repository|tag|size.
  docker.file("containers.txt", "stopped1\n");
  docker.file("inspect.txt", "stopped1 " + used + "\n");
  docker.file("images.txt", unused + "|app|latest|12MB\n" + used + "|db|1|80MB\n");
  const std::string program = docker.program.string();

  struct Case {
    std::string id;
    std::string error;
  };
  // An id must be sha256: followed by exactly 64 hex characters, and a g fails the format.
  // Uppercase hex passes the format, but no listed image matches it byte for byte. An image used
  // by any container, even a stopped one, is kept.
  const std::vector<Case> refusals = {
      {std::string(64, 'a'), "Invalid image ID."},
      {"sha256:" + std::string(63, 'a'), "Invalid image ID."},
      {"sha256:" + std::string(65, 'a'), "Invalid image ID."},
      {"sha256:" + std::string(63, 'a') + "g", "Invalid image ID."},
      {"sha256:" + std::string(64, 'A'), "This image no longer exists."},  // well formed, compared byte for byte
      {used, "A container uses this image: it is kept."},
  };
  for (const auto& c : refusals) {
    auto r = run_action("docker", c.id, history, home.path(), program);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error) << c.id;
  }
  for (const auto& call : docker.calls()) EXPECT_FALSE(call.starts_with("rmi")) << "refused before docker removes anything";

  // The fail-rmi file makes the script's rmi fail: the run reports Docker's refusal and writes no
  // journal entry.
  docker.file("fail-rmi", "");
  auto refused = run_action("docker", unused, history, home.path(), program);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Docker refused to delete it (the image is used by another image or a container).");
  EXPECT_TRUE(journal().empty());

  fs::remove(docker.dir / "fail-rmi");
  auto r = run_action("docker", unused, history, home.path(), program);
  ASSERT_TRUE(r) << r.error();
  // Removing an image reports 0 freed bytes in both the result and the journal, whatever size the
  // listing gave.
  EXPECT_EQ(r->freedBytes, 0u);
  EXPECT_EQ(r->output, "Deleted: " + unused);
  // rmi receives the full id, prefix included.
  EXPECT_EQ(docker.calls().back(), "rmi " + unused);
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["kind"], "dockerImage");
  EXPECT_EQ(j[0]["detail"], unused);
  EXPECT_EQ(j[0]["freedBytes"], 0);
}

TEST_F(Tools, RealDockerWithoutAnEngineGivesItsListingError) {
  ::setenv("DOCKER_HOST", ("unix://" + (home.path() / "no-engine.sock").string()).c_str(), 1);
  const std::string program = docker_analyzer::docker_program();
  auto r = run_action("docker", "sha256:" + std::string(64, 'c'), history, home.path(), program);
  ::unsetenv("DOCKER_HOST");
  ASSERT_FALSE(r);
  // Either the generic return-code message or a line beginning with the program's name is
  // accepted, since the wording depends on what docker prints.
  EXPECT_TRUE(r.error() == program + " returned an error code" || r.error().starts_with(program + ":")) << r.error();
  EXPECT_TRUE(journal().empty());
}

TEST(DevToolCommands, AnswerThroughTheDispatcher) {
  TempHome home;
  const fs::path bin = home.path() / "bin";
  for (const char* t : {"npm", "pnpm", "yarn"}) stand_in(bin, t);
  zembrol::testing::write(bin / "pnpm.folder.out", (home.path() / "pnpm-store").string() + "\n");
  zembrol::testing::PathFirst first(bin);
  // The language changes between commands, so the same unknown action is refused once in French
  // and once in English.
  auto out = zembrol::testing::invoke({R"({"cmd": "set_language", "args": {"choice": "fr"}})",
                                       R"({"cmd": "tool_status"})",
                                       R"({"cmd": "run_dev_action", "args": {"kind": "tool", "target": "pnpm"}})",
                                       R"({"cmd": "run_dev_action", "args": {"kind": "x", "target": "pnpm"}})",
                                       R"({"cmd": "set_language", "args": {"choice": "en"}})",
                                       R"({"cmd": "run_dev_action", "args": {"kind": "x", "target": "pnpm"}})"});
  Json status = out.reply("tool_status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  // tool_status lists three tools, as status does.
  ASSERT_EQ(status["ok"].size(), 3u);
  EXPECT_EQ(status["ok"][1]["cachePath"], (home.path() / "pnpm-store").string());
  // cacheBytes is null because the pnpm-store folder was never created.
  EXPECT_EQ(status["ok"][1]["cacheBytes"], nullptr);
  auto actions = out.replies("run_dev_action");
  ASSERT_EQ(actions.size(), 3u);
  // pnpm's clean succeeds with empty output and 0 freed, since its folder does not exist.
  EXPECT_EQ(actions[0]["ok"].dump(), R"({"freedBytes":0,"output":""})");
  EXPECT_EQ(actions[1]["err"], "Action inconnue.");
  EXPECT_EQ(actions[2]["err"], "Unknown action.");
}
