// The cache categories of the global cleanup on fixture homes: the temporary folders' rules, the
// fixed cache places, the rest of the cache folder, the developer caches and the notes for
// programs that are running.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#include "cleanup/cache_collectors.hpp"
#include "core/i18n.hpp"
#include "scan/risk_classifier.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::global_cleanup;
using zembrol::testing::TempHome;
using zembrol::testing::set_age;
using zembrol::testing::write;

extern char** environ;

namespace {

// Seconds in one day, used for the ages given to set_age.
constexpr std::int64_t day = 86400;
// The English note the collectors attach to caches of running programs; SetUp switches the
// language to English.
const char* open_note_en = "The app is open: close it before cleaning its cache.";

// (path relative to `base`, note or "-", recommended), in the collector's order.
using Row = std::tuple<std::string, std::string, bool>;
// Turns collector output into tuples that can be compared whole. Paths become relative to base,
// and a missing note shows as "-".
std::vector<Row> rows(const std::vector<Triple>& triples, const fs::path& base) {
  std::vector<Row> out;
  for (const auto& t : triples)
    out.emplace_back(t.path.lexically_relative(base).string(), t.note.value_or("-"), t.recommended);
  return out;
}

// Binding creates the socket file on disk, and closing the descriptor leaves that file behind. A
// failed ASSERT here returns from this helper only, not from the calling test.
void make_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating zero, which keeps the strcpy below within the
  // array.
  ASSERT_LT(path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Each test gets its own temporary home, with a tmp folder that stands for the temporary folder
// and a .cache folder.
struct CacheHome : ::testing::Test {
  TempHome home;
  fs::path tmp = home.path() / "tmp";
  fs::path cache = home.path() / ".cache";

  void SetUp() override {
    fs::create_directories(tmp);
    i18n::set("en");
  }
  // Switches the language back to "fr" after each test.
  void TearDown() override { i18n::set("fr"); }

  // Nothing running unless a test says so: the machine's own programs must not change notes.
  Ctx ctx(std::set<std::string> running = {}) {
    // Uses the Linux layout of roots under the test home, then points the temporary folders at the
    // fixture's tmp instead of the machine's.
    Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
    roots.temp_dirs = {tmp};
    Ctx c = make_ctx(GlobalConfig{}, roots, Cancel::never());
    // Replaces whatever make_ctx found running with the given set, so the notes depend only on the
    // test.
    c.running = std::move(running);
    return c;
  }
};

// A program with the given name, running until the object goes: a copy of sleep(1).
class StandIn {
 public:
  // Copies sleep under the given name and passes that name as argv[0], so the process appears
  // under this name. The copy is made executable for the owner.
  StandIn(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path exe = folder / name;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    std::string arg = "60";
    char* argv[] = {const_cast<char*>(name.c_str()), arg.data(), nullptr};
    // When the spawn fails, pid_ is set to -1, so started() reports false and the destructor does
    // nothing.
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  // Kills the child and then waits for it, so it is reaped rather than left behind.
  ~StandIn() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST_F(CacheHome, TemporaryEntriesAreProposedOnlyWhenNothingCanStillBeUsingThem) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::int64_t age;
    bool proposed;
  };
  // Writes a one-byte file.
  auto file = [](const fs::path& p) { write(p, "x"); };
  // Returns a maker that creates a folder and, depending on the string, puts a file, a socket, a
  // fifo, or a socket one folder deeper inside it. Any other string, such as "", leaves the folder
  // empty.
  auto folder_with = [](const char* inner) {
    return [inner](const fs::path& p) {
      fs::create_directories(p);
      const std::string what = inner;
      if (what == "file") write(p / "part", "x");
      if (what == "socket") make_socket(p / "agent.sock");
      if (what == "fifo") {
        ASSERT_EQ(::mkfifo((p / "pipe").c_str(), 0600), 0);
      }
      if (what == "deep socket") {
        fs::create_directories(p / "inner");
        make_socket(p / "inner/s");
      }
    };
  };
  // The cases probe the one-day threshold: day plus 60 seconds is proposed, day minus 60 is not.
  // Hidden names and systemd-private folders stay, as do folders holding a socket or fifo directly
  // and a fifo or socket standing alone. A socket two levels down does not keep its folder, and a
  // dangling link is proposed.
  const std::vector<Case> cases = {
      {"old.log", file, 2 * day, true},
      {"day-and-a-minute", file, day + 60, true},
      {"a-minute-short", file, day - 60, false},
      {"fresh.log", file, 3600, false},
      {".hidden-old", file, 9 * day, false},
      {"systemd-private-abc-colord.service-x", folder_with("file"), 9 * day, false},
      {"olddir", folder_with("file"), 9 * day, true},
      {"emptydir", folder_with(""), 9 * day, true},
      {"tmux-0", folder_with("socket"), 9 * day, false},
      {"pipes", folder_with("fifo"), 9 * day, false},
      {"socket-two-levels-down", folder_with("deep socket"), 9 * day, true},
      {"old-link", [](const fs::path& p) { fs::create_symlink("/nowhere", p); }, 9 * day, true},
      {"lone-fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 9 * day, false},
      {"lone-socket", [](const fs::path& p) { make_socket(p); }, 9 * day, false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    c.make(tmp / c.name);
    // Only the entry itself is aged. The file inside "olddir" stays fresh, yet the folder is still
    // expected to be proposed.
    set_age(tmp / c.name, c.age);
    if (c.proposed) expected.push_back(c.name);
  }
  std::vector<std::string> got;
  for (const auto& t : user_caches(ctx()))
    if (t.path.parent_path() == tmp) {
      got.push_back(t.path.filename());
      EXPECT_FALSE(t.note.has_value()) << t.path;
      EXPECT_TRUE(t.recommended) << t.path;
    }
  // Both lists are sorted because the order of the directory listing is not fixed.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(CacheHome, TemporaryEntriesOfAnotherOwnerStay) {
  // Opens the home and tmp to every user, so that user 65534 can reach the files.
  fs::permissions(home.path(), fs::perms::all);
  fs::permissions(tmp, fs::perms::all);
  write(tmp / "roots-file", "x");
  write(tmp / "nobodys-file", "x");
  // Giving the file to user 65534 needs privilege, and the test fails here without it.
  ASSERT_EQ(::chown((tmp / "nobodys-file").c_str(), 65534, 65534), 0);
  for (const char* n : {"roots-file", "nobodys-file"}) set_age(tmp / n, 5 * day);
  Ctx c = ctx();
  // Runs the collector as user 65534. A null result means that could not be done, and the test
  // skips.
  Json got = zembrol::testing::as_nobody([&] {
    Json names = Json::array();
    for (const auto& t : user_caches(c))
      if (t.path.parent_path() == tmp) names.push_back(t.path.filename().string());
    return names;
  });
  if (got.is_null()) GTEST_SKIP() << "cannot run a child as user 65534 here";
  // Only the file owned by the user running the collector is proposed; the other owner's file
  // stays.
  EXPECT_EQ(got, Json::array({"nobodys-file"}));
}

TEST_F(CacheHome, StaleTemporaryEntriesOutsideTheHomeAreCachesEverythingElseThereStaysProtected) {
  TempHome other;  // a folder outside this home to stand as /tmp
  const fs::path outside = other.path() / "tmp";
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  roots.temp_dirs = {outside};
  write(outside / "old", "x");
  write(outside / "fresh", "x");
  write(outside / "old-dir/inner/deeper", "x");
  set_age(outside / "old", 3 * day);
  // Only "old" and "old-dir" are aged. "fresh", "inner" and "deeper" keep their new times.
  set_age(outside / "old-dir", 3 * day);
  // A temporary folder that holds the home itself.
  Roots inside = roots;
  // A second set of roots whose home lies inside "old-dir", so there the same stale folder must
  // stay protected.
  inside.home = outside / "old-dir/inner";

  struct Case {
    fs::path path;
    const Roots* roots;
    RiskLevel level;
  } cases[] = {
      {outside / "old", &roots, RiskLevel::cache},
      {outside / "fresh", &roots, RiskLevel::protege},
      {outside / "old-dir", &roots, RiskLevel::cache},
      {outside / "old-dir/inner", &roots, RiskLevel::protege},  // not a direct entry
      {outside / "old-dir", &inside, RiskLevel::protege},
  };
  // A folder's listing classifies its items as the whole path would be.
  for (const auto& c : cases) {
    // Each case checks two paths for the same answer: classify on the whole path, and FolderRisk
    // listing the parent folder.
    const bool dir = fs::is_directory(c.path);
    EXPECT_EQ(classify(c.path, dir, *c.roots).level, c.level) << c.path;
    const FolderRisk listed(c.path.parent_path(), *c.roots);
    EXPECT_EQ(listed.child(c.path.filename().native(), dir).level, c.level) << "listed " << c.path;
  }

  // An exclusion takes precedence over the stale-entry rule, on both paths.
  roots.exclusions = {outside / "old"};
  EXPECT_EQ(classify(outside / "old", false, roots).level, RiskLevel::protege);
  EXPECT_EQ(FolderRisk(outside, roots).child("old", false).level, RiskLevel::protege);
}

TEST_F(CacheHome, FixedPlacesFirefoxProfilesAndTheRestOfTheCacheFolder) {
  for (const char* d : {"google-chrome/Default/Cache", "microsoft-edge/Default/Cache", "thumbnails", "nvidia/GLCache",
                        "mozilla/firefox/a.default/cache2", "mozilla/firefox/b.work", "spotify/data", "yarn/v6",
                        "pip/http", "fontconfig", "com.zembrol.desktop/webview"})
    fs::create_directories(cache / d);
  write(cache / "cache.bin", "x");
  write(cache / "nvidia/other", "x");

  // chrome and spotify count as running, so only their entries get the note and lose the
  // recommendation. Edge is not running and stays recommended.
  const auto got = rows(user_caches(ctx({"chrome", "spotify"})), home.path());
  // Step order: fixed places, Firefox, then the rest one by one (in the file system's order).
  const std::vector<Row> fixed = {
      {".cache/google-chrome/Default/Cache", open_note_en, false},
      {".cache/microsoft-edge/Default/Cache", "-", true},
      {".cache/thumbnails", "-", true},
      {".cache/nvidia/GLCache", "-", true},
      {".cache/mozilla/firefox/a.default/cache2", "-", true},
  };
  // The first five rows must be exactly the fixed places and the Firefox profile cache, in this
  // order.
  ASSERT_GE(got.size(), fixed.size());
  EXPECT_EQ(std::vector<Row>(got.begin(), got.begin() + fixed.size()), fixed);
  // The rest follows the file system's order, so it is sorted before comparing. Folders already
  // covered, such as mozilla and nvidia, do not come back here. Neither do yarn, pip and
  // com.zembrol.desktop.
  std::vector<Row> rest(got.begin() + fixed.size(), got.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<Row>{{".cache/cache.bin", "-", true},
                                    {".cache/fontconfig", "-", true},
                                    {".cache/spotify", open_note_en, false}}));
}

TEST_F(CacheHome, WithoutTemporaryFolderOrBrowsersTheOtherStepsStillRun) {
  // Without tmp, the temporary-folder step finds nothing, and the fixed places are still
  // collected.
  fs::remove_all(tmp);
  fs::create_directories(cache / "thumbnails");
  EXPECT_EQ(rows(user_caches(ctx()), home.path()), (std::vector<Row>{{".cache/thumbnails", "-", true}}));
  fs::remove_all(cache);
  // With the cache folder gone as well, nothing is left to collect.
  EXPECT_TRUE(user_caches(ctx()).empty());
}

TEST_F(CacheHome, DeveloperCachesExistingOnlyInTableOrder) {
  for (const char* d : {".cargo/registry/cache", ".cache/go-build", ".gradle/caches", ".config/Code/GPUCache",
                        ".config/Cursor/CachedData", ".config/Code/CachedData", ".m2/repository", "go/pkg/mod"})
    fs::create_directories(home.path() / d);
  fs::create_directories(home.path() / ".local/share/pnpm");
  // The pnpm store is a dangling link, and it is still expected among the results.
  fs::create_symlink("/gone/store", home.path() / ".local/share/pnpm/store");

  // Rows come in the collector's table order, not the order of creation. .m2/repository and
  // go/pkg/mod do not appear. With "code" running, both Code folders carry the note while Cursor's
  // does not.
  EXPECT_EQ(rows(dev_caches(ctx({"code"})), home.path()), (std::vector<Row>{
                                                               {".gradle/caches", "-", true},
                                                               {".local/share/pnpm/store", "-", true},
                                                               {".cache/go-build", "-", true},
                                                               {".cargo/registry/cache", "-", true},
                                                               {".config/Cursor/CachedData", "-", true},
                                                               {".config/Code/CachedData", open_note_en, false},
                                                               {".config/Code/GPUCache", open_note_en, false},
                                                           }));
  // "code - insiders" is another program.
  for (const auto& t : dev_caches(ctx({"code - insiders", "cursor-x"}))) EXPECT_TRUE(t.recommended) << t.path;
}

TEST_F(CacheHome, ProgramsRunningUnderTheirLinuxNames) {
  fs::create_directories(cache / "mozilla/firefox/x.default-esr/cache2");
  fs::create_directories(home.path() / ".config/Code/Cache");
  fs::create_directories(home.path() / ".config/Cursor/Cache");
  // Real processes under the Linux names. firefox-esr must count for the Firefox profile, and code
  // for the Code folder.
  StandIn firefox(home.path() / "bin", "firefox-esr");
  StandIn code(home.path() / "bin", "code");
  ASSERT_TRUE(firefox.started() && code.started());

  i18n::set("fr");
  const Ctx c = make_ctx(GlobalConfig{}, ctx().roots, Cancel::never());
  const std::string note_fr = "Application ouverte : fermez-la avant de nettoyer son cache.";
  // Returns the note for the path, or "-" when it has none, and nullopt when the path is not
  // listed at all.
  auto note_of = [](const std::vector<Triple>& list, const fs::path& p) -> std::optional<std::string> {
    for (const auto& t : list)
      if (t.path == p) return t.note.value_or("-");
    return std::nullopt;
  };
  EXPECT_EQ(note_of(user_caches(c), cache / "mozilla/firefox/x.default-esr/cache2"), note_fr);
  const auto dev = dev_caches(c);
  EXPECT_EQ(note_of(dev, home.path() / ".config/Code/Cache"), note_fr);
  // Cursor's cache has no note, because only code is running.
  EXPECT_EQ(note_of(dev, home.path() / ".config/Cursor/Cache"), "-");
}
