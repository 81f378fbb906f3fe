// The storage overview end to end through zembrol-invoke on a fixture home (caches, a Cargo
// project, a Node project inside a real git repository, a stand-in docker first on PATH), and the
// overview's phases, cancel and supersede driven in-process.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "scan/docker_analyzer.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "scan/rebuildable.hpp"
#include "scan/storage_analyzer.hpp"
#include "support/docker_stand_in.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::DockerStandIn;
using zembrol::testing::TempHome;
using zembrol::testing::run_git;

namespace {

// Mounts made here stay inside a private mount namespace of the test process and the programs it
// starts; entered before any thread exists.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

// While it lives, a docker installed in one of the places looked at before PATH reads as a
// device (/dev/null bound over it, in the private namespace only), so the lookup reaches PATH.
struct HiddenDockers {
  // Only the paths that were really bound over are kept, so the destructor unmounts exactly those
  // and nothing else.
  std::vector<std::string> hidden;
  HiddenDockers() {
    // Without a private namespace a bind mount would cover the machine's own docker for every
    // process, so nothing is hidden and the docker test takes its other branch.
    if (!private_mounts) return;
    for (const char* c : {"/usr/local/bin/docker", "/opt/homebrew/bin/docker", "/usr/bin/docker"}) {
      struct stat st;
      // Only an existing regular file is covered, and it is recorded only when the bind succeeded;
      // a missing path or a failed mount is silently left alone.
      if (::stat(c, &st) == 0 && S_ISREG(st.st_mode) && ::mount("/dev/null", c, nullptr, MS_BIND, nullptr) == 0)
        hidden.emplace_back(c);
    }
  }
  // Unmounting happens when the object goes out of scope, so the hiding lasts exactly as long as
  // the enclosing test block.
  ~HiddenDockers() {
    for (const auto& c : hidden) ::umount(c.c_str());
  }
};


// The developer fixture: caches of npm and Yarn, the Cursor editor's folder with one set-aside
// database, a Cargo folder, and two projects, one of them a git repository ignoring its
// node_modules.
void developer_home(const TempHome& home) {
  home.write(".cache/npm-cache/_cacache/index", std::string(1000, 'n'));
  home.write(".cache/Yarn/v6/pkg", std::string(2000, 'y'));
  home.write(".config/Cursor/User/globalStorage/state.vscdb", std::string(100, 's'));
  // The name with the ".corrupted." suffix is the set-aside database; the test expects it alone,
  // with its 700 bytes, in the cursor event's legacyDbs, while state.vscdb itself is not listed.
  home.write(".config/Cursor/User/globalStorage/state.vscdb.corrupted.1712345678", std::string(700, 'c'));
  home.write(".cargo/bin/cargo", std::string(400, 'b'));
  // Cargo.toml is the marker that makes the sibling target folder a rebuildable Rust item.
  home.write("Projects/rusty/Cargo.toml", "[package]\n");
  home.write("Projects/rusty/src/main.rs", "fn main() {}\n");
  home.write("Projects/rusty/target/debug/rusty", std::string(5000, 't'));
  // package.json is the marker for node_modules; without it the folder would not be reported.
  home.write("Projects/web/package.json", "{}\n");
  // The ignore rule is what later makes safe_for_git answer true for this node_modules.
  home.write("Projects/web/.gitignore", "node_modules/\n");
  home.write("Projects/web/node_modules/left-pad/index.js", std::string(3000, 'j'));
  // Only Projects/web becomes a repository; rusty stays outside any git work tree.
  ASSERT_TRUE(run_git(home.path() / "Projects/web", {"init", "-q"}));
}

// With no value the deferHeavy key is left out entirely, so the backend's own default applies; in
// the tests below that default yields a lightDone event after the first phase.
std::string start(std::uint64_t id, std::optional<bool> defer = std::nullopt) {
  Json args = {{"scanId", id}};
  if (defer) args["deferHeavy"] = *defer;
  return Json({{"cmd", "start_overview_scan"}, {"args", args}}).dump();
}

// Keeps only the payloads whose scanId matches, so events of a superseded overview in the same run
// are not mixed in.
std::vector<Json> payloads(const zembrol::testing::InvokeOutput& out, std::uint64_t id) {
  std::vector<Json> list;
  for (const auto& e : out.events("overview"))
    if (e["payload"]["scanId"] == id) list.push_back(e["payload"]);
  return list;
}

std::vector<std::string> kinds(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["kind"].get<std::string>());
  return out;
}

// Returns the first matching folder event, or nullptr; the pointer points into the vector and is
// only valid while that vector lives.
const Json* find_folder(const std::vector<Json>& events, const std::string& key) {
  for (const auto& e : events)
    if (e["kind"] == "folder" && e["folder"]["key"] == key) return &e;
  return nullptr;
}

std::map<std::string, std::string> env_for(const TempHome& home, const fs::path& path_first) {
  const char* path = std::getenv("PATH");
  return {{"PATH", path_first.string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"LANGUAGE", "en"},
          // A docker installed on this machine must not reach a real engine.
          {"DOCKER_HOST", "unix://" + (home.path() / "no-engine.sock").string()},
          {"DOCKER_CONFIG", (home.path() / ".docker-config").string()}};
}

}  // namespace

// The home's files have distinct sizes (npm 1000, Yarn 2000, Cursor 100 + 700, Cargo 400, target
// 5000, node_modules 3000), so each folder's figure in the events can be traced back to what was
// written here.
TEST(OverviewInvoke, DeveloperOverviewOnAFixtureHome) {
  TempHome home;
  developer_home(home);
  DockerStandIn docker(home.path() / "bin");
  docker.file("containers.txt", "k1\nk2\n");
  docker.file("inspect.txt", "k1 sha256:api\nk2 sha256:api\n");
  docker.file("images.txt", "sha256:api|api|latest|80MB\nsha256:old|old|1|1.2GB\n");

  // Declared before the invoke so the hiding is in force while the program runs, and undone only
  // at the end of the test.
  HiddenDockers hide;
  // The two commands run in order in one process: the profile first, then an overview with id 5
  // and no pause between its phases.
  auto out = zembrol::testing::invoke({R"({"cmd":"get_profile"})", start(5, false)}, env_for(home, docker.dir));
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(out.reply("get_profile").dump(),
            R"({"cmd":"get_profile","ok":{"choice":"","resolved":"dev","signals":["projets","Rust","Node.js","IDE"]}})");
  EXPECT_EQ(out.reply("start_overview_scan").dump(), R"({"cmd":"start_overview_scan","ok":null})");

  const auto events = payloads(out, 5);
  ASSERT_EQ(events.size(), out.events("overview").size()) << "every event carries the overview's id";
  const auto k = kinds(events);
  // 15 = started + 9 light measurements + more + 3 second-phase events + done.
  ASSERT_EQ(k.size(), 15u) << Json(k).dump();
  // total counts the nine light measurements plus the projects folder; the two rebuildable items
  // are not in it, since the no-projects test below reports 9.
  EXPECT_EQ(events.front().dump(), R"({"scanId":5,"kind":"started","total":10})");
  // First phase: nine measurements in completion order.
  std::multiset<std::string> light(k.begin() + 1, k.begin() + 10);
  EXPECT_EQ(light, (std::multiset<std::string>{"disk", "cursor", "docker", "folder", "folder", "folder", "folder",
                                               "folder", "folder"}));
  // No pause asked: "more" follows at once, then the projects folder and the two rebuildable ones.
  EXPECT_EQ(events[10].dump(), R"({"scanId":5,"kind":"more","count":2})");
  std::multiset<std::string> heavy(k.begin() + 11, k.begin() + 14);
  EXPECT_EQ(heavy, (std::multiset<std::string>{"folder", "rebuildable", "rebuildable"}));
  EXPECT_EQ(events.back().dump(), R"({"scanId":5,"kind":"done"})");
  // With deferHeavy false there is no pause, so no lightDone event is ever sent.
  EXPECT_EQ(std::count(k.begin(), k.end(), "lightDone"), 0);

  // The light folders in their table order of keys, with their figures.
  std::vector<std::string> light_keys;
  for (std::size_t i = 1; i < 10; ++i)
    if (events[i]["kind"] == "folder") light_keys.push_back(events[i]["folder"]["key"]);
  // Sorted because completion order is not fixed; six of the nine light events are folders.
  std::sort(light_keys.begin(), light_keys.end());
  EXPECT_EQ(light_keys, (std::vector<std::string>{"cargo", "cursor", "docker", "jetbrains", "npm", "yarn"}));
  const std::string h = home.path().string();
  // Sizes as measure_size counts them (folders included); at least the files' bytes.
  auto bytes_of = [](const fs::path& p, std::uint64_t content) {
    auto m = storage_analyzer::measure_size(p, Cancel::never());
    EXPECT_TRUE(m && m->bytes >= content && !m->partial) << p;
    return std::to_string(m ? m->bytes : 0);
  };
  struct Expect {
    const char* key;
    std::string json;
  };
  // Each folder is compared as a whole JSON dump, so the field order matters. Folders absent from
  // the home (Docker, JetBrains) still appear, with exists false and bytes 0.
  for (const auto& e : std::vector<Expect>{
           {"npm", R"({"key":"npm","name":"npm cache","path":")" + h +
                       R"(/.cache/npm-cache","bytes":)" + bytes_of(h + "/.cache/npm-cache", 1000) + R"(,"exists":true,"partial":false,"risk":"cache","note":"npm download cache, recreatable"})"},
           {"yarn", R"({"key":"yarn","name":"Yarn cache","path":")" + h +
                        R"(/.cache/Yarn","bytes":)" + bytes_of(h + "/.cache/Yarn", 2000) + R"(,"exists":true,"partial":false,"risk":"cache","note":"Yarn cache, recreatable"})"},
           {"cursor", R"({"key":"cursor","name":"Cursor","path":")" + h +
                          R"(/.config/Cursor","bytes":)" + bytes_of(h + "/.config/Cursor", 800) + R"(,"exists":true,"partial":false,"risk":"protege","note":"Conversations, snapshots and active databases to protect"})"},
           {"docker", R"({"key":"docker","name":"Docker Desktop","path":")" + h +
                          R"(/.cache/Docker","bytes":0,"exists":false,"partial":false,"risk":"protege","note":"Never delete the Docker folder or its volumes directly"})"},
           {"jetbrains", R"({"key":"jetbrains","name":"JetBrains cache","path":")" + h +
                             R"(/.cache/JetBrains","bytes":0,"exists":false,"partial":false,"risk":"attention","note":"Check installed versions before cleaning"})"},
           {"cargo", R"({"key":"cargo","name":"Cargo folder","path":")" + h +
                         R"(/.cargo","bytes":)" + bytes_of(h + "/.cargo", 400) + R"(,"exists":true,"partial":false,"risk":"attention","note":"May contain tools and crate sources"})"},
       }) {
    const Json* f = find_folder(events, e.key);
    ASSERT_NE(f, nullptr) << e.key;
    EXPECT_EQ((*f)["folder"].dump(), e.json);
  }

  // The projects folder, measured in the second phase, holds the git repository too.
  const Json* projects = find_folder(events, "rust");
  ASSERT_NE(projects, nullptr);
  auto size = storage_analyzer::measure_size(home.path() / "Projects", Cancel::never());
  ASSERT_TRUE(size);
  // More than the roughly 8040 bytes of files written under Projects, because folder sizes and the
  // web repository's .git count too.
  EXPECT_GT(size->bytes, 10000u);
  EXPECT_EQ((*projects)["folder"].dump(),
            R"({"key":"rust","name":"Projects","path":")" + h + R"(/Projects","bytes":)" + std::to_string(size->bytes) +
                R"(,"exists":true,"partial":false,"risk":"attention","note":"Sources and builds: never delete wholesale"})");

  // Keyed by the item's kind, so two items of one kind would collapse into one and fail the size
  // check that follows.
  std::map<std::string, Json> items;
  for (const auto& e : events)
    if (e["kind"] == "rebuildable") items[e["item"]["kind"]] = e["item"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items["target"]["project"], "rusty");
  EXPECT_EQ(items["target"]["path"], h + "/Projects/rusty/target");
  EXPECT_EQ(items["target"]["ecosystem"], "Rust");
  EXPECT_EQ(items["target"]["bytes"].dump(), bytes_of(h + "/Projects/rusty/target", 5000));
  // Only checked to be set, since the folder's time is whenever the fixture wrote it.
  EXPECT_GT(items["target"]["modifiedUnix"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(items["node_modules"]["project"], "web");
  EXPECT_EQ(items["node_modules"]["bytes"].dump(), bytes_of(h + "/Projects/web/node_modules", 3000));
  EXPECT_EQ(items["node_modules"]["ecosystem"], "Node.js");
  // What the cleanup side would ask before removing it: git ignores it.
  EXPECT_TRUE(rebuildable::safe_for_git(home.path() / "Projects/web/node_modules", platform::git_binary()));

  for (const auto& e : events) {
    if (e["kind"] == "cursor") {
      // The modification time is taken back from the event itself, since it is the fixture's write
      // time; only the name and the 700 bytes are fixed.
      EXPECT_EQ(e.dump(),
                R"({"scanId":5,"kind":"cursor","legacyDbs":[{"name":"state.vscdb.corrupted.1712345678","bytes":700,"modifiedUnix":)" +
                    std::to_string(e["legacyDbs"][0]["modifiedUnix"].get<std::uint64_t>()) + "}]}");
    }
    if (e["kind"] == "disk") {
      const Json& d = e["disk"];
      ASSERT_TRUE(d.is_object());
      // usedBytes must equal totalBytes minus availableBytes, with the three fields in this order.
      EXPECT_EQ(d.dump(), Json({{"totalBytes", d["totalBytes"]},
                                {"usedBytes", d["totalBytes"].get<std::uint64_t>() - d["availableBytes"].get<std::uint64_t>()},
                                {"availableBytes", d["availableBytes"]}})
                              .dump());
    }
  }

  const Json* docker_event = nullptr;
  for (const auto& e : events)
    if (e["kind"] == "docker") docker_event = &e;
  ASSERT_NE(docker_event, nullptr);
  if (docker_analyzer::docker_program() == "docker") {
    // No docker installed in the usual places: the stand-in first on PATH answered.
    EXPECT_EQ(docker_event->dump(),
              R"({"scanId":5,"kind":"docker","available":true,"images":[{"id":"sha256:old","name":"old:1","size":"1.2GB","referenced":false},{"id":"sha256:api","name":"api:latest","size":"80MB","referenced":true}]})");
    EXPECT_EQ(docker.inspections(), (std::vector<std::size_t>{2}));
  } else {
    // A docker installed in one of the usual places that could not be hidden comes before PATH;
    // it has no engine here.
    EXPECT_EQ(docker_event->dump(), R"({"scanId":5,"kind":"docker","available":false,"images":[]})");
  }
}

TEST(OverviewInvoke, ProfileDecidesTheDeveloperPart) {
  struct Case {
    const char* what;
    bool fixture;
    const char* choice;  // nullptr: no settings written
    std::vector<std::string> expected;
    std::string profile;
  };
  // Each case resolves to general, so the overview is only started, disk, done, with a total of 1;
  // "DEV" differs in case and counts as an unknown choice, which means automatic.
  const std::vector<Case> cases = {
      {"general on a developer machine", true, "general", {"started", "disk", "done"},
       R"({"choice":"general","resolved":"general","signals":["projets","Rust","Node.js","IDE"]})"},
      {"automatic without any signal", false, nullptr, {"started", "disk", "done"},
       R"({"choice":"","resolved":"general","signals":[]})"},
      {"an unknown choice is automatic", false, "DEV", {"started", "disk", "done"},
       R"({"choice":"DEV","resolved":"general","signals":[]})"},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.fixture) developer_home(home);
    // The profile choice is read from settings.json in the data folder.
    if (c.choice) home.write(home.data_folder() / "settings.json", Json({{"profile", c.choice}}).dump());
    auto out = zembrol::testing::invoke({R"({"cmd":"get_profile"})", start(3)}, env_for(home, home.path() / "bin"));
    EXPECT_EQ(out.reply("get_profile")["ok"].dump(), c.profile) << c.what << "\n" << out.stderr_text;
    const auto events = payloads(out, 3);
    EXPECT_EQ(kinds(events), c.expected) << c.what;
    // Guarded so an empty event list does not call front().
    if (!events.empty()) {
      EXPECT_EQ(events.front()["total"], 1) << c.what;
    }
  }
}

// The dev profile is forced while the home is empty: no projects folder and nothing to measure.
TEST(OverviewInvoke, DeveloperWithoutProjectsFolderAndEngineLessDocker) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"profile":"dev"})");
  // PATH without any stand-in: the docker of this machine (none, or one without an engine).
  auto out = zembrol::testing::invoke({start(9)}, env_for(home, home.path() / "nothing"));
  const auto events = payloads(out, 9);
  const auto k = kinds(events);
  // 11 = started + 9 light measurements + done; without a projects folder there is no second
  // phase, so the total is 9 and neither "more" nor lightDone is sent.
  ASSERT_EQ(k.size(), 11u) << Json(k).dump();
  EXPECT_EQ(events.front()["total"], 9);
  EXPECT_EQ(k.back(), "done");
  EXPECT_EQ(std::count(k.begin(), k.end(), "folder"), 6);
  EXPECT_EQ(std::count(k.begin(), k.end(), "lightDone"), 0);
  EXPECT_EQ(std::count(k.begin(), k.end(), "more"), 0);
  for (const auto& e : events) {
    if (e["kind"] == "docker") {
      EXPECT_EQ(e.dump(), R"({"scanId":9,"kind":"docker","available":false,"images":[]})");
    }
    if (e["kind"] == "cursor") {
      EXPECT_EQ(e.dump(), R"({"scanId":9,"kind":"cursor","legacyDbs":[]})");
    }
    // Every one of the six folders is missing, so each reports bytes 0.
    if (e["kind"] == "folder") {
      EXPECT_FALSE(e["folder"]["exists"]) << e.dump();
      EXPECT_EQ(e["folder"]["bytes"], 0);
    }
  }
}

// A projects folder holding no marker at all: the second phase measures it but finds no
// rebuildable item.
TEST(OverviewInvoke, DeferredPhaseWithoutRebuildableFolders) {
  TempHome home;
  home.write("Projects/notes/readme.txt", std::string(300, 'r'));
  home.write(home.data_folder() / "settings.json", R"({"profile":"dev"})");
  auto out = zembrol::testing::invoke({start(4)}, env_for(home, home.path() / "nothing"));
  const auto events = payloads(out, 4);
  const auto k = kinds(events);
  // 13 = started + 9 light + lightDone + the projects folder + done; there are no rebuildable
  // events and no "more".
  ASSERT_EQ(k.size(), 13u) << Json(k).dump();
  EXPECT_EQ(events.front()["total"], 10);
  EXPECT_EQ(k[10], "lightDone");
  EXPECT_EQ(k[11], "folder");
  EXPECT_EQ(events[11]["folder"]["key"], "rust");
  auto notes = storage_analyzer::measure_size(home.path() / "Projects", Cancel::never());
  ASSERT_TRUE(notes);
  EXPECT_GE(notes->bytes, 300u);
  EXPECT_EQ(events[11]["folder"]["bytes"], notes->bytes);
  EXPECT_EQ(k[12], "done");
}

// The first start uses the default and pauses after its light phase; the second, with no pause,
// replaces it.
TEST(OverviewInvoke, SecondStartSupersedesTheFirst) {
  TempHome home;
  developer_home(home);
  auto out = zembrol::testing::invoke({start(1), start(2, false)}, env_for(home, home.path() / "nothing"));
  ASSERT_EQ(out.exit_code, 0);
  const auto first = kinds(payloads(out, 1));
  const auto second = payloads(out, 2);
  // The superseded overview never finishes: it sends neither "done" nor "more".
  EXPECT_EQ(std::count(first.begin(), first.end(), "done"), 0) << Json(first).dump();
  EXPECT_EQ(std::count(first.begin(), first.end(), "more"), 0) << Json(first).dump();
  const auto k = kinds(second);
  // The second overview is complete, with the same 15 events as the developer overview above.
  ASSERT_EQ(k.size(), 15u) << Json(k).dump();
  EXPECT_EQ(k.front(), "started");
  EXPECT_EQ(k.back(), "done");
}

TEST(OverviewRun, CancelDuringThePauseSendsNothingMore) {
  TempHome home;
  developer_home(home);
  Slot slot;
  Cancel cancel = slot.start(1);
  std::mutex lock;
  std::vector<std::string> seen;
  // Called synchronously: run_overview returns before the checks below, with the third argument
  // asking for the pause.
  storage_analyzer::run_overview(cancel, true, true, home.path(), [&](const Json& e) {
    std::lock_guard guard(lock);
    seen.push_back(e["kind"]);
    // Cancelling from inside the sink at lightDone must stop the run before any second-phase
    // event.
    if (e["kind"] == "lightDone") slot.cancel();
  });
  // 11 = started + 9 light measurements + lightDone.
  ASSERT_EQ(seen.size(), 11u) << Json(seen).dump();
  EXPECT_EQ(seen.back(), "lightDone");
}

TEST(OverviewRun, SupersededDuringThePauseLeavesTheNewOneAlone) {
  TempHome home;
  developer_home(home);
  Slot slot;
  // Events come from the overview's worker threads: the sink keeps its lists under a lock.
  std::mutex lock;
  std::vector<std::string> first, second;
  Cancel one = slot.start(1);
  // A copy of the first handle, so two still holds a value if lightDone never arrives.
  Cancel two = one;
  storage_analyzer::run_overview(one, true, true, home.path(), [&](const Json& e) {
    std::lock_guard guard(lock);
    first.push_back(e["kind"]);
    // Starting id 2 on the same slot supersedes the first overview while it sits in its pause.
    if (e["kind"] == "lightDone") two = slot.start(2);
  });
  EXPECT_EQ(first.back(), "lightDone");
  // The new handle runs without a pause and must be unaffected by the superseded run before it.
  storage_analyzer::run_overview(two, true, false, home.path(), [&](const Json& e) {
    std::lock_guard guard(lock);
    second.push_back(e["kind"]);
  });
  EXPECT_EQ(second.size(), 15u) << Json(second).dump();
  EXPECT_EQ(second.back(), "done");
}

TEST(OverviewRun, FolderOfASpec) {
  TempHome home;
  home.write("cache/a", std::string(10, 'a'));
  home.write("cache/sub/b", std::string(20, 'b'));
  // The same five-field spec is used three times below, with only the path or the cancel handle
  // changed.
  auto f = storage_analyzer::folder({"npm", "npm", home.path() / "cache", "cache", "n"}, Cancel::never());
  ASSERT_TRUE(f);
  // A folder's bytes are exactly what measure_size reports for its path: 30 bytes of files plus
  // the folder entries.
  EXPECT_EQ(f->bytes, storage_analyzer::measure_size(home.path() / "cache", Cancel::never())->bytes);
  EXPECT_GE(f->bytes, 30u);
  EXPECT_TRUE(f->exists);
  // A link is measured as the link (its own length) but exists through its target.
  fs::create_symlink(home.path() / "cache", home.path() / "link");
  auto l = storage_analyzer::folder({"npm", "npm", home.path() / "link", "cache", "n"}, Cancel::never());
  ASSERT_TRUE(l);
  // Following the link to an existing folder makes it exist, and the measurement is complete, not
  // partial.
  EXPECT_TRUE(l->exists);
  EXPECT_FALSE(l->partial);

  Slot slot;
  Cancel cancel = slot.start(1);
  // Cancelled before the call, so folder returns no value at all, not a partial one.
  slot.cancel();
  EXPECT_FALSE(storage_analyzer::folder({"npm", "npm", home.path() / "cache", "cache", "n"}, cancel));
}
