// The Trash against the two independent implementations Debian ships: trash-cli reads what we
// write, and what gio writes shows in our size and listing.
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "scan/risk_classifier.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"
#include "cleanup/trash_manager.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;

namespace {

// Mounts made by these tests stay inside a private mount namespace of the test process (and
// the programs it starts); entered before any thread exists.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

bool mount_tmpfs(const fs::path& at) {
  fs::create_directories(at);
  return private_mounts && ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0;
}

std::string run_out(const std::string& line) {
  std::string out;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

Status trash(const fs::path& path) {
  int err = 0;
  os::Parent parent = os::open_parent_nofollow(path, err);
  if (!parent.fd) return fail(os::error_text(err));
  struct stat st {};
  if (::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail("gone");
  return trash_manager::put(parent.fd.get(), parent.name, path, st);
}

using zembrol::testing::slurp;
using zembrol::testing::write;

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set("en"); }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // A tmpfs volume inside the temporary home, or skip.
  fs::path volume(const std::string& name) {
    fs::path at = home_.path() / name;
    if (!mount_tmpfs(at)) return {};
    mounts_.push_back(at);
    return at;
  }
  std::vector<trash_manager::Location> only_ours() {
    std::vector<trash_manager::Location> out;
    for (const auto& l : trash_manager::locations())
      if (paths::starts_with(l.dir, home_.path())) out.push_back(l);
    return out;
  }

  TempHome home_;
  std::vector<fs::path> mounts_;
};

TEST_F(TrashTest, MovedItemsAppearInTrashListWithUniqueNames) {
  const fs::path a = home_.path() / "one" / "report.txt";
  const fs::path b = home_.path() / "two" / "report.txt";
  const fs::path odd = home_.path() / "two" / "spaced name é%.txt";
  write(a, "a");
  write(b, "bb");
  write(odd, "ccc");
  // A stored item left without its record must not be taken over.
  write(trash_manager::home_location().dir / "files" / "report.txt.2", "stale");

  ASSERT_TRUE(trash(a).ok());
  ASSERT_TRUE(trash(b).ok());
  ASSERT_TRUE(trash(odd).ok());
  EXPECT_FALSE(fs::exists(a));
  const fs::path dir = trash_manager::home_location().dir;
  EXPECT_TRUE(fs::exists(dir / "files" / "report.txt"));
  EXPECT_TRUE(fs::exists(dir / "files" / "report.txt.3"));
  EXPECT_TRUE(fs::exists(dir / "info" / "report.txt.3.trashinfo"));
  EXPECT_EQ(std::ifstream(dir / "files" / "report.txt.2").peek(), 's');

  const std::string listed = run_out("trash-list 2>/dev/null");
  EXPECT_NE(listed.find(" " + a.string() + "\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" " + b.string() + "\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" " + odd.string() + "\n"), std::string::npos) << listed;

  auto entries = trash_manager::list(only_ours());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 3u);
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (const auto& e : *entries) {
    EXPECT_LE(now - e.deletedUnix, 5u);
    EXPECT_TRUE(e.original() == a || e.original() == b || e.original() == odd);
  }
}

TEST_F(TrashTest, ItemsTrashedByGioShowInInfo) {
  const fs::path f = home_.path() / "docs" / "letter.odt";
  const fs::path folder = home_.path() / "docs" / "photos";
  write(f, std::string(5000, 'x'));
  write(folder / "a.jpg", std::string(3000, 'y'));
  ASSERT_EQ(std::system(("gio trash '" + f.string() + "' '" + folder.string() + "' 2>/dev/null").c_str()), 0);
  ASSERT_FALSE(fs::exists(f));

  auto info = trash_manager::info(only_ours());
  ASSERT_TRUE(info.items);
  EXPECT_EQ(*info.items, 2u);
  ASSERT_TRUE(info.bytes);
  EXPECT_GE(*info.bytes, 8000u);

  auto entries = trash_manager::list(only_ours());
  ASSERT_TRUE(entries.ok());
  std::set<fs::path> originals;
  for (const auto& e : *entries) originals.insert(e.original());
  EXPECT_EQ(originals, (std::set<fs::path>{f, folder}));
}

TEST_F(TrashTest, InfoOfEmptyAndOfUnmeasurableTrash) {
  auto empty = trash_manager::info(only_ours());
  EXPECT_EQ(trash_manager::to_json(empty).dump(), R"({"bytes":0,"items":0})");

  // A record whose stored copy is missing: the size is unknown, the item still counts.
  const fs::path dir = trash_manager::home_location().dir;
  write(dir / "info" / "lost.trashinfo", "[Trash Info]\nPath=/nowhere/lost\nDeletionDate=2024-01-02T03:04:05\n");
  write(home_.path() / "kept.txt", "k");
  ASSERT_TRUE(trash(home_.path() / "kept.txt").ok());
  auto info = trash_manager::info(only_ours());
  EXPECT_EQ(trash_manager::to_json(info).dump(), R"({"bytes":null,"items":2})");
}

TEST_F(TrashTest, EmptyRemovesEverythingAndKeepsTheSizeCacheRight) {
  write(home_.path() / "f.bin", std::string(100000, 'z'));
  write(home_.path() / "d" / "inner" / "x", "x");
  ::symlink("/etc/hostname", (home_.path() / "d" / "link").c_str());
  ASSERT_TRUE(trash(home_.path() / "f.bin").ok());
  ASSERT_TRUE(trash(home_.path() / "d").ok());
  const fs::path dir = trash_manager::home_location().dir;
  write(dir / "directorysizes", "4096 1700000000 d\n123 1700000000 other%20name\n");

  auto emptied = trash_manager::empty(only_ours());
  ASSERT_TRUE(emptied.ok()) << emptied.error();
  EXPECT_EQ(emptied->listed, 2u);
  EXPECT_EQ(emptied->removed, 2u);
  EXPECT_FALSE(emptied->error);
  EXPECT_TRUE(fs::is_empty(dir / "files"));
  EXPECT_TRUE(fs::is_empty(dir / "info"));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
  std::ifstream cache(dir / "directorysizes");
  std::string rest((std::istreambuf_iterator<char>(cache)), {});
  EXPECT_EQ(rest, "123 1700000000 other%20name\n");
  EXPECT_EQ(run_out("trash-list 2>/dev/null"), "");

  auto again = trash_manager::empty(only_ours());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->listed, 0u);
  EXPECT_EQ(again->freedBytes, 0u);
}

TEST_F(TrashTest, OtherVolumeUsesItsOwnTrashAndPartialEmptyingIsReported) {
  const fs::path vol = volume("vol");
  if (vol.empty()) GTEST_SKIP() << "mounting is not allowed here";
  const std::string uid = std::to_string(::getuid());
  write(vol / "big.iso", std::string(1 << 20, 'i'));
  write(vol / "keep" / "data", "d");
  ASSERT_TRUE(trash(vol / "big.iso").ok());
  EXPECT_TRUE(fs::exists(vol / (".Trash-" + uid) / "files" / "big.iso"));
  std::ifstream record(vol / (".Trash-" + uid) / "info" / "big.iso.trashinfo");
  std::string text((std::istreambuf_iterator<char>(record)), {});
  EXPECT_NE(text.find("Path=big.iso\n"), std::string::npos) << text;
  EXPECT_NE(run_out("trash-list 2>/dev/null").find(" " + (vol / "big.iso").string() + "\n"), std::string::npos);

  // A shared .Trash with the sticky bit is used first; a link named .Trash never is.
  const fs::path vol2 = volume("vol2");
  ASSERT_FALSE(vol2.empty());
  fs::create_directory(vol2 / ".Trash");
  ::chmod((vol2 / ".Trash").c_str(), 01777);
  write(vol2 / "a", "a");
  ASSERT_TRUE(trash(vol2 / "a").ok());
  EXPECT_TRUE(fs::exists(vol2 / ".Trash" / uid / "files" / "a"));
  const fs::path vol3 = volume("vol3");
  ASSERT_FALSE(vol3.empty());
  fs::create_directory(home_.path() / "elsewhere");
  fs::create_directory_symlink(home_.path() / "elsewhere", vol3 / ".Trash");
  write(vol3 / "b", "b");
  ASSERT_TRUE(trash(vol3 / "b").ok());
  EXPECT_TRUE(fs::exists(vol3 / (".Trash-" + uid) / "files" / "b"));
  EXPECT_TRUE(fs::is_empty(home_.path() / "elsewhere"));

  // A trashed folder with a mount inside it cannot be emptied: the rest goes, the mount stays,
  // and the emptying says how far it got.
  write(home_.path() / "holder" / "file", "f");
  const fs::path inner = home_.path() / "holder" / "mnt";
  ASSERT_TRUE(trash(home_.path() / "holder").ok());
  const fs::path stored_mnt = trash_manager::home_location().dir / "files" / "holder" / "mnt";
  ASSERT_TRUE(mount_tmpfs(stored_mnt));
  mounts_.push_back(stored_mnt);
  write(stored_mnt / "precious", "p");

  auto emptied = trash_manager::empty(only_ours());
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(emptied->listed, 4u);
  EXPECT_EQ(emptied->removed, 3u);
  ASSERT_TRUE(emptied->error);
  EXPECT_GE(emptied->freedBytes, 1u << 20);  // measured on the volume that held big.iso
  EXPECT_TRUE(fs::exists(stored_mnt / "precious"));
  EXPECT_EQ(trash_manager::partial_text(*emptied).rfind("The Trash was only partly emptied (3 of 4 items, ", 0), 0u)
      << trash_manager::partial_text(*emptied);
  i18n::set("fr");
  EXPECT_EQ(trash_manager::partial_text(*emptied).rfind("La Corbeille n'a été vidée qu'en partie (3 éléments sur 4, ", 0),
            0u);
  (void)inner;
}

// A file system mounted right on a stored item, and a stored link to a folder: emptying removes
// neither what is mounted nor what the link points to, and says which entry it left.
TEST_F(TrashTest, EmptyingNeverEntersAMountedEntryNorFollowsALink) {
  const fs::path target = home_.path() / "target";
  write(target / "kept", "k");
  fs::create_directory(home_.path() / "disk");
  fs::create_directory_symlink(target, home_.path() / "link");
  write(home_.path() / "plain.txt", "p");
  for (const char* name : {"disk", "link", "plain.txt"}) ASSERT_TRUE(trash(home_.path() / name).ok()) << name;
  const fs::path stored = trash_manager::home_location().dir / "files" / "disk";
  if (!mount_tmpfs(stored)) GTEST_SKIP() << "mounting is not allowed here";
  mounts_.push_back(stored);
  write(stored / "precious", "p");

  auto emptied = trash_manager::empty(only_ours());
  ASSERT_TRUE(emptied.ok()) << emptied.error();
  EXPECT_EQ(emptied->listed, 3u);
  EXPECT_EQ(emptied->removed, 2u);
  EXPECT_EQ(slurp(stored / "precious"), "p");
  EXPECT_EQ(slurp(target / "kept"), "k");
  ASSERT_TRUE(emptied->error);
  EXPECT_EQ(*emptied->error, "Mount point in the Trash (" + stored.string() + "): unmount it first.");
  // The entry left in place is still listed, so a later emptying tries it again.
  auto left = trash_manager::list(only_ours());
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().original(), home_.path() / "disk");
}

// The first move of a fresh account, whose data folder does not exist yet: the home trash is made
// and used; no trash is ever made at the top of the home trash's own file system.
TEST_F(TrashTest, FirstUseMakesTheHomeTrashAndNeverOneAtTheTopOfItsVolume) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* name;
    bool blocked;  // the home's .local is a file, so the home trash cannot be made
  };
  for (const Case& c : {Case{"fresh home", false}, Case{"home trash cannot be made", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path vol = volume(std::string("home-") + (c.blocked ? "blocked" : "fresh"));
    if (vol.empty()) GTEST_SKIP() << "mounting is not allowed here";
    const fs::path home = vol / "home";
    write(home / "doc.txt", "d");
    if (c.blocked) write(home / ".local", "not a folder");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);

    auto moved = trash(home / "doc.txt");
    EXPECT_FALSE(fs::exists(vol / (".Trash-" + uid)));
    if (c.blocked) {
      ASSERT_FALSE(moved.ok());
      EXPECT_EQ(moved.error(), (home / ".local/share").string() + ": Not a directory (os error 20)");
      EXPECT_TRUE(fs::exists(home / "doc.txt"));
    } else {
      ASSERT_TRUE(moved.ok()) << moved.error();
      EXPECT_EQ(slurp(home / ".local/share/Trash/files/doc.txt"), "d");
    }
  }
}

// The same first use as an ordinary user, whose home lies on the root file system: it used to
// fail with the administrator text after trying to make /.Trash-<uid>.
TEST(TrashAsUser, FirstUseOfAFreshHome) {
  if (!std::getenv("ZEMBROL_TRASH_AS_USER")) GTEST_SKIP() << "run by TrashTest.FirstUseAsAnOrdinaryUser";
  i18n::set("en");
  TempHome home;
  fs::remove_all(home.path() / ".local");
  ::unsetenv("XDG_DATA_HOME");
  write(home.path() / "doc.txt", "d");
  auto moved = trash(home.path() / "doc.txt");
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(slurp(home.path() / ".local/share/Trash/files/doc.txt"), "d");
}

TEST_F(TrashTest, FirstUseAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become user 65534";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::setenv("ZEMBROL_TRASH_AS_USER", "1", 1);
    ::setenv("TMPDIR", "/tmp", 1);
    ::execl("/proc/self/exe", "trash_manager_test", "--gtest_filter=TrashAsUser.*", nullptr);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TrashPath, EscapingRoundTrips) {
  EXPECT_EQ(trash_manager::escape_path("/home/a b/é%.txt"), "/home/a%20b/%C3%A9%25.txt");
  EXPECT_EQ(trash_manager::unescape_path("/home/a%20b/%C3%A9%25.txt"), "/home/a b/é%.txt");
  EXPECT_EQ(trash_manager::unescape_path("/bad%zz%4"), "/bad%zz%4");
}

}  // namespace
