// The cleanup engine on real folders: what it removes, what it must never touch, sizes, and the
// scan index kept in step.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cleanup/cleanup_engine.hpp"
#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::cleanup_engine;
using zembrol::testing::TempHome;

namespace {

// Evaluated once when the file loads. When it is false, mount_tmpfs fails and the test that needs
// a mount skips.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

using zembrol::testing::write;

using zembrol::testing::slurp;

// Builds an item from the lstat of the path, so a link is fingerprinted as itself. An lstat
// failure is ignored and leaves st zeroed.
Item item(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {p.string(), platform::fingerprint(p, st)};
}

// Describes the entry the way the policy's checked record does, using lstat so a link is never
// followed.
cleanup_policy::Checked checked(const fs::path& p) {
  cleanup_policy::Checked c;
  c.path = p;
  ::lstat(p.c_str(), &c.st);
  c.is_dir = S_ISDIR(c.st.st_mode);
  return c;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set("en");
    roots_.home = home_.path();
    roots_.caches = {home_.path() / ".cache"};
    // Everything the tests remove lives in the cache folder, where the policy adds no warning.
    base_ = home_.path() / ".cache";
    // A file outside base_ that no removal in these tests may reach.
    outside_ = home_.path() / "outside.txt";
    write(outside_, "keep me");
  }
  void TearDown() override {
    // Unmounts in reverse order, so mounts made later, possibly inside earlier ones, go first;
    // MNT_DETACH does not wait for busy users.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  bool mount_tmpfs(const fs::path& at) {
    fs::create_directories(at);
    if (!private_mounts || ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") != 0) return false;
    mounts_.push_back(at);
    return true;
  }
  // Each run takes a new Cancel from slot_, so calling slot_.cancel() inside the callback stops
  // that run. The callback counts every item result before calling after with the item's index.
  Report run(const std::vector<Item>& items, Action action, std::function<void(std::size_t)> after = {}) {
    Cancel cancel = slot_.start(7);
    return execute(items, action, cancel, cell_, roots_, [&](std::size_t i, const ItemResult&) {
      ++callbacks_;
      if (after) after(i);
    });
  }

  TempHome home_;
  Roots roots_;
  fs::path base_, outside_;
  IndexCell cell_;
  Slot slot_;
  int callbacks_ = 0;
  std::vector<fs::path> mounts_;
};

TEST_F(EngineTest, PermanentDeleteNeverFollowsLinksNorEntersMounts) {
  const fs::path folder = base_ / "build";
  write(folder / "a" / "b" / "obj.o", "o");
  ::symlink(outside_.c_str(), (folder / "a" / "to-outside").c_str());
  fs::create_directory_symlink(home_.path(), folder / "to-home");

  // Links inside are removed as entries; what they point to stays.
  auto report = run({item(folder)}, Action::remove);
  ASSERT_EQ(report.done, 1u) << to_json(report).dump();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(slurp(outside_), "keep me");
  // The outside file survives and keeps its content, even though links to it and to the home were
  // removed with the folder.
  EXPECT_TRUE(fs::exists(home_.path() / "outside.txt"));

  write(folder / "x", "x");
  ::symlink(outside_.c_str(), (folder / "to-outside").c_str());
  // A tmpfs mounted inside the folder to be deleted.
  if (!mount_tmpfs(folder / "disk")) GTEST_SKIP() << "mounting is not allowed here";
  write(folder / "disk" / "precious", "p");

  // The policy refuses the folder…
  report = run({item(folder)}, Action::remove);
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_EQ(*report.items[0].message, "Contains a mount point (" + (folder / "disk").string() +
                                          "): unmount it before deleting this folder.");
  // …the removal refuses it too when called directly…
  auto direct = delete_permanently(checked(folder), item(folder).fingerprint);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->text, "Contains a mount point: unmount it before deleting this folder.");
  // …and the walk itself stops at the other file system.
  int err = 0;
  // remove_tree works from the parent's descriptor and the entry's name. Given the folder's own
  // stat, it must stop at a child on another device.
  auto parent = os::open_parent_nofollow(folder, err);
  auto walked = os::remove_tree(parent.fd.get(), parent.name, checked(folder).st, "mount");
  EXPECT_FALSE(walked.ok());
  EXPECT_EQ(slurp(folder / "disk" / "precious"), "p");
  EXPECT_EQ(slurp(outside_), "keep me");
  // Whether the link was removed before the walk stopped depends on the walk's order; either way,
  // its target is untouched.
  EXPECT_TRUE(fs::is_symlink(folder / "to-outside") || !fs::exists(fs::symlink_status(folder / "to-outside")));
}

TEST_F(EngineTest, ASwapBetweenCheckAndRemovalIsCaught) {
  const fs::path f = base_ / "file.bin";
  write(f, "checked");
  auto c = checked(f);
  const std::string fp = item(f).fingerprint;
  // Same path, new file: the fingerprint taken before the swap no longer matches.
  fs::remove(f);
  write(f, "another");
  auto r = delete_permanently(c, fp);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->refused);
  EXPECT_EQ(r->text, "Changed since the scan: refresh the list before deleting it.");
  EXPECT_EQ(slurp(f), "another");

  // The folder above swapped for a link to another folder holding the same name.
  const fs::path dir = base_ / "dir";
  write(dir / "victim", "v");
  auto c2 = checked(dir / "victim");
  const std::string fp2 = item(dir / "victim").fingerprint;
  write(home_.path() / "elsewhere" / "victim", "v");
  fs::rename(dir, base_ / "dir.moved");
  // The parent folder now resolves through a link to another folder holding the same name and
  // content. The move to Trash must still refuse, and the file over there must survive.
  fs::create_directory_symlink(home_.path() / "elsewhere", dir);
  r = move_to_trash(c2, fp2);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->refused);
  EXPECT_EQ(slurp(home_.path() / "elsewhere" / "victim"), "v");
}

TEST_F(EngineTest, DryRunRefusesWhatAnotherItemIncludes) {
  const fs::path folder = base_ / "pkg";
  write(folder / "inner.txt", std::string(3000, 'i'));
  write(base_ / "solo.txt", std::string(100, 's'));
  // In either order, the contained file is refused and named after the folder holding it.
  for (bool folder_first : {true, false}) {
    std::vector<Item> items = folder_first ? std::vector{item(folder), item(folder / "inner.txt")}
                                           : std::vector{item(folder / "inner.txt"), item(folder)};
    auto sim = simulate(items, Action::trash, roots_, nullptr);
    const auto& inner = sim.items[folder_first ? 1 : 0];
    EXPECT_FALSE(inner.allowed);
    EXPECT_EQ(*inner.refusal, "Already included in " + folder.string() + ".");
    EXPECT_EQ(sim.allowed, 1u);
    EXPECT_EQ(sim.refused, 1u);
  }
  // A folder the index does not cover is walked: bytes known, file count unknown.
  auto sim = simulate({item(folder), item(base_ / "solo.txt"), item(base_ / "solo.txt")}, Action::trash, roots_, nullptr);
  EXPECT_EQ(sim.allowed, 3u);
  EXPECT_TRUE(sim.items[0].isDir);
  EXPECT_GE(*sim.items[0].allocated, 3000u);
  EXPECT_FALSE(sim.items[0].files);
  EXPECT_EQ(sim.allowedFiles, 2u);
  EXPECT_EQ(sim.allowedBytes, *sim.items[0].allocated + 200);
  EXPECT_EQ(to_json(sim.items[1]).dump(),
            R"({"path":")" + (base_ / "solo.txt").string() +
                R"(","allowed":true,"refusal":null,"risk":{"level":"cache","reason":"Cache or log the app can recreate","cloud":false},"isDir":false,"allocated":100,"files":1,"warnings":[]})");
  // An empty list still yields the full shape, with zero totals.
  EXPECT_EQ(to_json(simulate({}, Action::remove, roots_, nullptr)).dump(),
            R"({"action":"delete","items":[],"allowed":0,"refused":0,"allowedBytes":0,"allowedFiles":0})");
}

TEST_F(EngineTest, ExecutionOrderDuplicatesAndCancellation) {
  const fs::path folder = base_ / "pkg";
  write(folder / "inner.txt", "i");
  // When the folder comes first, it goes, and the file inside is refused because it is already
  // included.
  auto report = run({item(folder), item(folder / "inner.txt")}, Action::remove);
  EXPECT_EQ(report.items[0].outcome, Outcome::done);
  EXPECT_EQ(*report.items[1].message, "Already included in " + folder.string() + ".");

  // File first: it goes, and removing it changed the folder's modification time, so the folder
  // no longer matches what was listed and is left for a fresh look.
  write(folder / "inner.txt", "i");
  // Moving the folder's modification time an hour back makes the change from removing the file
  // visible. The folder's item is built before the run starts.
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  report = run({item(folder / "inner.txt"), item(folder)}, Action::remove);
  EXPECT_EQ(report.items[0].outcome, Outcome::done);
  EXPECT_EQ(*report.items[1].message, "Changed since the scan: refresh the list before deleting it.");
  EXPECT_TRUE(fs::exists(folder));

  write(base_ / "twice", "t");
  // The second copy finds the file already gone, and only the first carries a reason.
  report = run({item(base_ / "twice"), item(base_ / "twice")}, Action::remove);
  EXPECT_EQ(report.done, 1u);
  EXPECT_EQ(*report.items[1].message, "This item no longer exists.");
  EXPECT_FALSE(report.items[1].reason);
  EXPECT_TRUE(report.items[0].reason);
  ASSERT_TRUE(report.freedBytes);

  std::vector<Item> five;
  for (int i = 0; i < 5; ++i) {
    write(base_ / ("n" + std::to_string(i)), "n");
    five.push_back(item(base_ / ("n" + std::to_string(i))));
  }
  callbacks_ = 0;
  // Cancelling during the callback for index 2 lets items 0 to 2 finish and skips items 3 and 4.
  // The callback still fires for the skipped ones, which makes 5 calls.
  report = run(five, Action::trash, [&](std::size_t i) {
    if (i == 2) slot_.cancel();
  });
  EXPECT_EQ(callbacks_, 5);
  EXPECT_EQ(report.done, 3u);
  EXPECT_EQ(report.skipped, 2u);
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(*report.items[4].message, "Cancelled before processing.");
  EXPECT_FALSE(report.freedBytes);  // the Trash keeps the space
  EXPECT_TRUE(report.freeBefore);

  // An empty run gives zero counts and null byte fields.
  report = run({}, Action::remove);
  EXPECT_EQ(to_json(report).dump(),
            R"({"action":"delete","done":0,"skipped":0,"failed":0,"cancelled":false,"estimatedBytes":0,"freedBytes":null,"freeBefore":null,"freeAfter":null,"items":[]})");
}

TEST_F(EngineTest, IndexSizesFoldersAndForgetsWhatWent) {
  const fs::path root = base_;
  const fs::path sub = base_ / "big";
  write(sub / "f", std::string(10, 'f'));
  auto index = std::make_shared<ScanIndex>();
  index->root = root;
  const DirStats sub_stats{5000, 4000, 7, 2, 0, 0};
  index->rootStats = {9000, 8000, 10, 4, 0, 0};
  index->set_folders({{platform::node_id(root), index->rootStats}, {platform::node_id(sub), sub_stats}});
  cell_.index = index;

  // A folder the index covers is sized from the index, 5000 and 7, not by walking it; the real
  // file holds 10 bytes.
  auto sim = simulate({item(sub)}, Action::remove, roots_, index.get());
  EXPECT_EQ(*sim.items[0].allocated, 5000u);
  EXPECT_EQ(*sim.items[0].files, 7u);

  // cell_ holds the same index, so the execution lowers its totals: allocated goes from 9000 to
  // 4000 and files from 10 to 3. The dirs count checked below goes from 4 to 2.
  auto report = run({item(sub)}, Action::remove);
  ASSERT_EQ(report.done, 1u);
  EXPECT_EQ(report.items[0].allocated, 5000u);
  EXPECT_EQ(report.estimatedBytes, 5000u);
  EXPECT_EQ(index->rootStats.allocated, 4000u);
  EXPECT_EQ(index->rootStats.files, 3u);
  EXPECT_EQ(index->dir_stats(root)->dirs, 2u);
}

// Marks a file immutable (even root cannot remove it); false where the file system has no such flag.
bool set_immutable(const fs::path& p, bool on) {
  // Setting the flag needs privilege. Any failed open or ioctl returns false, and the test skips.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A permanent deletion that stops part way says what it removed, and the index forgets that part.
TEST_F(EngineTest, PartlyDeletedFolderReportsWhatWent) {
  const fs::path folder = base_ / "logs";
  for (const char* name : {"a.log", "b.log", "stuck.log"}) write(folder / name, std::string(1000, 'l'));
  if (!set_immutable(folder / "stuck.log", true)) GTEST_SKIP() << "no immutable files here";
  // Clears the flag when the scope ends, even after a failed expectation, so the temporary home
  // can be removed.
  struct Unset {
    fs::path p;
    ~Unset() { set_immutable(p, false); }
  } unset{folder / "stuck.log"};
  auto index = std::make_shared<ScanIndex>();
  index->root = base_;
  index->rootStats = {9000, 9000, 5, 2, 0, 0};
  // The folder is indexed with 3000 bytes and 3 files inside a root of 9000 bytes and 5 files.
  index->set_folders({{platform::node_id(base_), index->rootStats}, {platform::node_id(folder), {3000, 3000, 3, 0, 0, 0}}});
  cell_.index = index;

  auto report = run({item(folder)}, Action::remove);
  ASSERT_EQ(report.items.size(), 1u);
  const auto& r = report.items[0];
  EXPECT_EQ(r.outcome, Outcome::failed);
  // Two 1000-byte files went before the immutable one stopped the removal. So 2000 bytes are
  // reported, though the item counts as failed rather than done.
  EXPECT_EQ(r.allocated, 2000u);
  EXPECT_EQ(*r.message, "Partly deleted: 2 items (2 KiB) were removed, the rest is still there: "
                        "Operation not permitted (os error 1)");
  EXPECT_EQ(report.done, 0u);
  EXPECT_EQ(report.failed, 1u);
  EXPECT_EQ(report.estimatedBytes, 2000u);
  EXPECT_TRUE(report.freedBytes);
  EXPECT_TRUE(fs::exists(folder / "stuck.log"));
  EXPECT_FALSE(fs::exists(folder / "a.log"));
  // The index forgets only what went: the root drops from 9000 to 7000 bytes and from 5 to 3
  // files, and the folder keeps 1000 bytes.
  EXPECT_EQ(index->rootStats.allocated, 7000u);
  EXPECT_EQ(index->rootStats.files, 3u);
  EXPECT_EQ(index->dir_stats(folder)->allocated, 1000u);
}

// A folder far deeper than the descriptors a process may hold goes as a whole: folders past the
// budget are closed on the way down and found again through "..".
TEST_F(EngineTest, AFolderDeeperThanTheDescriptorLimitIsDeletedWhole) {
  constexpr int depth = 3000;
  const fs::path folder = base_ / "deep";
  fs::create_directories(folder);
  zembrol::testing::make_chain(folder, depth);
  // Lowers the process's descriptor limit to 64 for this scope, far below the 3000 levels.
  zembrol::testing::FdLimit limit(64);
  auto report = run({item(folder)}, Action::remove);
  ASSERT_EQ(report.items.size(), 1u);
  EXPECT_EQ(report.items[0].outcome, Outcome::done) << report.items[0].message.value_or("");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));

  // The tally counts every level, also in a direct call.
  fs::create_directories(folder);
  zembrol::testing::make_chain(folder, depth);
  int err = 0;
  auto parent = os::open_parent_nofollow(folder, err);
  os::RemovedTally went;
  EXPECT_TRUE(os::remove_tree(parent.fd.get(), parent.name, checked(folder).st, "mount", &went).ok());
  // The expectations take depth plus 1 folders, counting the top one, and one file per level.
  EXPECT_EQ(went.dirs, static_cast<std::uint64_t>(depth) + 1);
  EXPECT_EQ(went.files, static_cast<std::uint64_t>(depth));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
}

// A hard-linked file frees its data only with its last link: the dry run counts it then.
TEST_F(EngineTest, DryRunCountsAHardLinkedFileOnlyWithItsLastLink) {
  const fs::path a = base_ / "a.bin", b = base_ / "b.bin", c = base_ / "c.bin";
  write(a, std::string(5000, 'h'));
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  write(c, std::string(700, 'c'));
  struct Case {
    const char* name;
    std::vector<fs::path> items;
    std::vector<std::uint64_t> allocated;
  };
  // All the bytes of a hard-linked file go to the last of its links in the list. With one of two
  // links listed, it counts 0 because the other link keeps the data. With both listed, the first
  // counts 0 and the second 5000.
  const Case cases[] = {
      {"one of two links", {a, c}, {0, 700}},
      {"both links", {a, b}, {0, 5000}},
      {"a file linked once", {c}, {700}},
  };
  for (const auto& k : cases) {
    std::vector<Item> items;
    for (const auto& p : k.items) items.push_back(item(p));
    auto sim = simulate(items, Action::remove, roots_, nullptr);
    std::vector<std::uint64_t> got;
    std::uint64_t total = 0;
    for (const auto& i : sim.items) {
      // 99 marks a missing size, so that a missing value cannot pass for 0.
      got.push_back(i.allocated.value_or(99));
      total += i.allocated.value_or(0);
    }
    EXPECT_EQ(got, k.allocated) << k.name;
    EXPECT_EQ(sim.allowedBytes, total) << k.name;
  }
}

// The programs' open files are read once for the whole run, and each item is looked up in them.
TEST_F(EngineTest, ItemHeldOpenByAProgramIsLeftAlone) {
  const fs::path held = base_ / "held.log", free = base_ / "free.log";
  write(held, "h");
  write(free, "f");
  // The child opens the file without O_CLOEXEC and then execs sleep, so the sleep process holds
  // the file open.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(held.c_str(), O_RDONLY);
    (void)fd;
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits until the open file shows up, at most 200 tries of 20 ms, about 4 seconds.
  for (int i = 0; i < 200 && cleanup_policy::open_files({held.string()}).empty(); ++i) ::usleep(20000);
  auto report = run({item(held), item(free)}, Action::trash);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(report.items.size(), 2u);
  EXPECT_EQ(report.items[0].outcome, Outcome::skipped);
  // The message names the program that holds the file.
  EXPECT_EQ(*report.items[0].message, "Open in sleep: close that app before deleting it.");
  EXPECT_EQ(report.items[1].outcome, Outcome::done);
  EXPECT_TRUE(fs::exists(held));
}

TEST(EngineIncluded, ComparesWholeComponentsAndNamesTheFirstAdded) {
  struct Case {
    const char* path;
    std::vector<std::string> added;
    std::optional<std::string> outer;
  };
  // The first added path that contains the item is the one returned, as written when it was added.
  // Matching is by whole components, so /a/bc is not inside /a/b. Empty and "." components are
  // ignored. A path is never reported as inside itself, and "/" contains everything except "/".
  const Case cases[] = {
      {"/a/b/c", {"/x", "/a/b", "/a"}, "/a/b"},
      {"/a/b/c", {"/a", "/a/b"}, "/a"},
      {"/a/bc", {"/a/b"}, std::nullopt},
      {"/a/b", {"/a/b"}, std::nullopt},
      {"/a/b", {"/a/b/"}, "/a/b/"},        // the same place written otherwise
      {"/a//b/./c", {"/a/b"}, "/a/b"},     // empty and "." names do not count
      {"/a/b/c", {"/a/./b//"}, "/a/./b//"},
      {"/x", {"/"}, "/"},
      {"/", {"/"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Outer outer;
    for (const auto& a : c.added) outer.add(a);
    EXPECT_EQ(outer.of(c.path), c.outer) << c.path;
  }
}

TEST(EngineItems, ReadsObjectsAndPairs) {
  std::vector<Item> items;
  // Objects with extra keys and [path, fingerprint] pairs are both read. A false result means the
  // input was accepted, while an object without a fingerprint gives a true result.
  EXPECT_FALSE(read_items(Json::parse(R"([{"path":"/a","fingerprint":"f","x":1},["/b","g"]])"), items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].fingerprint, "g");
  EXPECT_TRUE(read_items(Json::parse(R"([{"path":"/a"}])"), items));
}

}  // namespace
