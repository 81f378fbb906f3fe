// Archive destinations found in the mount table, and the verified copy: its layout and names,
// links and mount points, space, cancel, and jobs that overlap.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "archive/archive.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::archive;
using zembrol::testing::TempHome;
using zembrol::testing::slurp;
using zembrol::testing::write;

namespace {

// Evaluated once when the test program starts. When a private mount namespace cannot be entered,
// mount_tmpfs returns an empty path and the tests that need a mount skip.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

// Each test gets its own temporary home, records every progress report and can hook into progress
// to cancel mid-run; mounts made during a test are undone afterwards.
class ArchiveTest : public ::testing::Test {
 protected:
  // English messages for every test; the destinations test switches to French partway through.
  void SetUp() override { i18n::set("en"); }
  void TearDown() override {
    // Unmounts in reverse order so a later mount is removed before an earlier one. MNT_DETACH lets
    // a busy mount go without failing.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // The source string becomes the mount's source field in the mount table, which the destinations
  // test varies. The size option caps capacity. The folder is created even when mounting fails,
  // and an empty path is returned.
  fs::path mount_tmpfs(const std::string& name, const std::string& source, const std::string& options = "size=8m") {
    fs::path at = home_.path() / name;
    fs::create_directories(at);
    if (!private_mounts || ::mount(source.c_str(), at.c_str(), "tmpfs", 0, options.c_str()) != 0) return {};
    mounts_.push_back(at);
    return at;
  }
  fs::path put(const std::string& rel, const std::string& content) {
    fs::path p = home_.path() / rel;
    write(p, content);
    return p;
  }
  // Passes the optional cancel token straight to run. Each progress report is recorded, then
  // handed to the test's hook.
  Result<ArchiveReport> copy(const std::vector<std::string>& paths, const fs::path& destination,
                             Cancel cancel = Slot().start(1)) {
    return run(paths, destination.string(), cancel, [this](const ArchiveProgress& p) {
      progress_.push_back(p);
      if (on_progress_) on_progress_(p);
    });
  }
  // Ours among the destinations of the whole machine.
  std::vector<Destination> ours(const std::vector<fs::path>& external) {
    std::vector<Destination> out;
    // read_mounts lists the whole machine, so only entries below this test's home are kept, in the
    // order destinations() returned them.
    for (auto& d : destinations(os::read_mounts(), external))
      if (d.path.starts_with(home_.path().string())) out.push_back(d);
    return out;
  }

  TempHome home_;
  // Every mount that succeeded, in the order made, for TearDown.
  std::vector<fs::path> mounts_;
  std::vector<ArchiveProgress> progress_;
  // Optional hook that a test sets to act on a given progress report, for instance to cancel.
  std::function<void(const ArchiveProgress&)> on_progress_;
};

// Sorted paths of every entry below root, folders included, relative to root. For example, a root
// holding old/copy.txt gives {"old", "old/copy.txt"}; a missing root gives an empty list.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Six tmpfs mounts whose source names and folders the destination list must tell apart.
TEST_F(ArchiveTest, DestinationsFromTheMountTable) {
  const fs::path gd = mount_tmpfs("gd", "gdrive");
  const fs::path pc = mount_tmpfs("pc", "pCloudDrive");
  const fs::path both = mount_tmpfs("both", "PCLOUD");
  const fs::path hyphen = mount_tmpfs("hyphen", "p-cloud");
  const fs::path usb = mount_tmpfs("usb", "usb");
  const fs::path full = mount_tmpfs("full", "full", "size=64k");
  if (gd.empty() || pc.empty() || both.empty() || hyphen.empty() || usb.empty() || full.empty())
    GTEST_SKIP() << "mounting is not allowed here";
  // Two drive folders under the same mount; the expected path below is the "My Drive" one.
  fs::create_directories(gd / "My Drive");
  fs::create_directories(gd / "Mon Drive");
  fs::create_directories(both / "Mi unidad");
  // Fills the 64 KiB mount, so the full drive is left out of the list.
  write(full / "filler", std::string(64 * 1024, 'f'));

  // gd and both are not passed as external drives yet are listed. pc is passed but appears once,
  // as a cloud destination. The cloud entries come before the plain drives.
  auto list = ours({usb, full, pc, hyphen});
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].kind, DestinationKind::googleDrive);
  EXPECT_EQ(list[0].name, "Google Drive (" + gd.string() + ")");
  EXPECT_EQ(list[0].path, (gd / "My Drive").string());
  EXPECT_EQ(list[1].kind, DestinationKind::pCloud);
  EXPECT_EQ(list[1].path, pc.string());
  EXPECT_EQ(list[2].kind, DestinationKind::googleDrive);  // a Google Drive folder wins over the pCloud source
  EXPECT_EQ(list[2].path, (both / "Mi unidad").string());
  // Then the other drives: the pCloud mount is not listed twice, a full drive not at all.
  EXPECT_EQ(list[3].kind, DestinationKind::volume);
  EXPECT_EQ(list[3].path, hyphen.string());
  EXPECT_EQ(list[4].path, usb.string());
  EXPECT_EQ(list[4].name, "Drive usb");
  // to_json keeps the fields in declaration order, not byte order. A plain drive has a null note.
  EXPECT_EQ(to_json(list[4]).dump(), R"({"kind":"volume","name":"Drive usb","path":")" + usb.string() +
                                         R"(","availableBytes":)" + std::to_string(*list[4].availableBytes) +
                                         R"(,"note":null})");
  EXPECT_EQ(list[0].note, "Copied to this computer first, then uploaded by the service's app: keep it open until syncing finishes.");

  // In French the cloud names are unchanged, while the note and the drive name prefix are
  // translated.
  i18n::set("fr");
  auto french = ours({usb});
  EXPECT_EQ(french[0].name, "Google Drive (" + gd.string() + ")");
  EXPECT_TRUE(french[0].note->starts_with("Copie d'abord sur cet ordinateur"));
  EXPECT_EQ(french.back().name, "Disque usb");
  // With no external drives only the three cloud mounts are listed: a plain drive appears only
  // when it is passed in.
  EXPECT_TRUE(ours({}).size() == 3u);
}

TEST_F(ArchiveTest, SpaceNeedsAHundredthMore) {
  // A hundredth more than the need is required. For 1,000,000 bytes, 1,010,000 available passes,
  // and 1,009,999 is refused with 1,000,000/1024 = 976.6 KiB and 1,009,999/1024 = 986.3 KiB.
  EXPECT_EQ(space_refusal(1000000, 1010000), std::nullopt);
  EXPECT_EQ(space_refusal(1000000, 1009999), "Not enough space in the destination: 976.6 KiB needed, 986.3 KiB available.");
  const fs::path small = mount_tmpfs("small", "small", "size=1m");
  if (small.empty()) GTEST_SKIP() << "mounting is not allowed here";
  // 2 << 20 is 2 MiB, twice the 1 MiB mount, so the run is refused before anything is copied.
  put("big.bin", std::string(2 << 20, 'b'));
  auto r = copy({(home_.path() / "big.bin").string()}, small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough space in the destination: 2 MiB needed, 1 MiB available.");
  // The refusal comes before the archive folder is created.
  EXPECT_FALSE(fs::exists(small / archive_folder));
}

TEST_F(ArchiveTest, CopiesLandBelowTheArchiveFolderUnderFreeNames) {
  const fs::path dest = home_.path() / "E";
  fs::create_directories(dest);
  const fs::path a = put("Documents/a.txt", "premier");
  put("Photos/2019/x.jpg", std::string(3 << 20, 'p'));
  put("Other/Photos/y.jpg", "y");
  const fs::path empty_file = put("Documents/empty.txt", "");
  fs::create_directories(home_.path() / "Vide");
  // A second temporary folder, outside the HOME set on the next line, used to check how a file
  // outside the home is placed.
  TempHome outside;  // a second HOME-like folder, outside ours
  const fs::path data = outside.path() / "Data/a.txt";
  write(data, "ailleurs");
  ::setenv("HOME", home_.path().c_str(), 1);

  // The same file twice, a folder, a nested folder of the same name, an empty file, an empty
  // folder, a file outside the home and a missing path: eight items.
  auto r = copy({a.string(), a.string(), (home_.path() / "Photos").string(), (home_.path() / "Other/Photos").string(),
                 empty_file.string(), (home_.path() / "Vide").string(), data.string(),
                 (home_.path() / "gone").string()},
                dest);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->items.size(), 8u);
  const fs::path root = dest / archive_folder;
  // Expected placement of the first seven. The repeated file gets " (2)" before its extension.
  // Other/Photos keeps its whole relative path, so it does not clash with Photos. The outside file
  // goes under its absolute path without the leading slash.
  struct Expect {
    fs::path archived;
    std::uint64_t files;
    std::uint64_t bytes;
  } expected[] = {
      {root / "Documents/a.txt", 1, 7},
      {root / "Documents/a (2).txt", 1, 7},
      {root / "Photos", 1, 3 << 20},
      {root / "Other/Photos", 1, 1},
      {root / "Documents/empty.txt", 1, 0},
      {root / "Vide", 0, 0},
      {root / fs::path(outside.path().relative_path()) / "Data/a.txt", 1, 8},
  };
  // Only the first seven are checked here; the eighth does not exist.
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->items[i].outcome, ArchiveOutcome::verified) << r->items[i].message.value_or("");
    EXPECT_EQ(r->items[i].archivedTo, expected[i].archived.string());
    EXPECT_EQ(r->items[i].files, expected[i].files);
    EXPECT_EQ(r->items[i].bytes, expected[i].bytes);
  }
  EXPECT_EQ(slurp(root / "Photos/2019/x.jpg"), std::string(3 << 20, 'p'));
  EXPECT_EQ(r->items[7].outcome, ArchiveOutcome::skipped);
  EXPECT_EQ(r->items[7].message, "Item not found.");
  EXPECT_EQ(r->items[7].fingerprint, "");
  EXPECT_EQ(r->verified, 7u);
  // The sum of the verified items only: 7 + 7 + 3,145,728 + 1 + 0 + 0 + 8 = 3,145,751 bytes.
  EXPECT_EQ(r->bytes, 7u + 7 + (3 << 20) + 1 + 0 + 0 + 8);
  EXPECT_FALSE(r->cancelled);
  struct stat st;
  ::lstat(a.c_str(), &st);
  EXPECT_EQ(r->items[0].fingerprint, platform::fingerprint(a, st));
  struct stat copy_st;
  ::stat((root / "Documents/a.txt").c_str(), &copy_st);
  // The copy keeps the source's modification time to the nanosecond.
  EXPECT_EQ(copy_st.st_mtim.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(copy_st.st_mtim.tv_nsec, st.st_mtim.tv_nsec);

  // A second run of the same folder takes the next free name.
  auto again = copy({(home_.path() / "Photos").string()}, dest);
  ASSERT_TRUE(again);
  // For a folder the free-name suffix is appended to the whole name.
  EXPECT_EQ(again->items[0].archivedTo, (root / "Photos (2)").string());
  ASSERT_FALSE(progress_.empty());
  // The last report comes from the second run, whose only item is the 3 MiB Photos folder.
  EXPECT_EQ(progress_.back().totalBytes, 3u << 20);
}

TEST_F(ArchiveTest, OverlapsAreRefusedAndLinksFailTheirItem) {
  const fs::path dest = home_.path() / "dest";
  put("dest/Zembrol Archive/old/copy.txt", "an earlier copy");
  put("item/inner/kept.txt", "k");
  put("linked/file.txt", "f");
  fs::create_symlink(home_.path() / "linked/file.txt", home_.path() / "item/inner/link");
  // A link whose target is the destination itself.
  fs::create_symlink(dest, home_.path() / "via-link");
  put("withmount/a.txt", "a");
  // Empty when mounting is not allowed; the assertions on this item are then skipped.
  const fs::path inner_mount = mount_tmpfs("withmount/m", "m");

  // In order: a folder inside the destination, the home that contains it, a folder holding a link,
  // the link to the destination, and a folder holding a mount point.
  auto r = copy({(dest / "Zembrol Archive/old").string(), home_.path().string(), (home_.path() / "item").string(),
                 (home_.path() / "via-link").string(), (home_.path() / "withmount").string()},
                dest);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->items.size(), 5u);
  // Overlap is refused in both directions: the item inside the destination, and the destination
  // inside the item.
  EXPECT_EQ(r->items[0].message, "The item and the destination overlap.");
  EXPECT_EQ(r->items[1].message, "The item and the destination overlap.");
  EXPECT_EQ(r->items[2].outcome, ArchiveOutcome::failed);
  // One link deep inside fails the whole item, and the message names the link. The item's
  // fingerprint is still computed.
  EXPECT_EQ(r->items[2].message, "Symbolic link not archived: " + (home_.path() / "item/inner/link").string());
  EXPECT_NE(r->items[2].fingerprint, "");
  // A destination reached through a link is still the destination.
  EXPECT_EQ(r->items[3].message, "The item and the destination overlap.");
  if (!inner_mount.empty()) {
    // A mount point inside the item fails it with the same message, naming the mount point.
    EXPECT_EQ(r->items[4].message, "Symbolic link not archived: " + inner_mount.string());
  }
  // Nothing of the failed items stays, nor the folders made for them; the earlier copy does.
  EXPECT_EQ(tree_of(dest / archive_folder), (std::vector<std::string>{"old", "old/copy.txt"}));
  // When no mount was made, the withmount folder copies and is the only success; otherwise nothing
  // succeeds.
  EXPECT_EQ(journal_entry(*r)["done"], inner_mount.empty() ? 1 : 0);
}

TEST_F(ArchiveTest, ACancelInTheSecondOfThreeItems) {
  const fs::path dest = home_.path() / "dest";
  fs::create_directories(dest);
  const fs::path one = put("one.txt", "1");
  const fs::path two = put("two/big.bin", std::string(3 << 20, '2'));
  const fs::path three = put("three.txt", "3");
  // The test owns the slot so the progress hook can cancel through it while the job runs on the
  // same token.
  Slot slot;
  Cancel token = slot.start(9);
  // Progress names the file being copied, so the cancel happens as soon as the big file in the
  // second item starts.
  on_progress_ = [&](const ArchiveProgress& p) {
    if (p.current == two.string()) slot.cancel();
  };
  auto r = copy({one.string(), (home_.path() / "two").string(), three.string()}, dest, token);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->items[0].outcome, ArchiveOutcome::verified);
  // The item that was running fails and its partial copy is removed. The item not yet started is
  // skipped with a different message.
  EXPECT_EQ(r->items[1].outcome, ArchiveOutcome::failed);
  EXPECT_EQ(r->items[1].message, "Cancelled.");
  EXPECT_EQ(r->items[2].outcome, ArchiveOutcome::skipped);
  EXPECT_EQ(r->items[2].message, "Cancelled before copying.");
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(tree_of(dest / archive_folder), std::vector<std::string>{"one.txt"});
  // The journal entry records the cancel and counts only the one verified item.
  Json entry = journal_entry(*r);
  EXPECT_EQ(entry["kind"], "archive");
  EXPECT_EQ(entry["cancelled"], true);
  EXPECT_EQ(entry["done"], 1);
}

TEST_F(ArchiveTest, OverlappingJobsNeverLoseAVerifiedCopy) {
  const fs::path dest = home_.path() / "dest";
  fs::create_directories(dest);
  // Twenty files of 300,000 + i bytes, each filled with its own letter, so a mixed-up copy shows
  // in the content check.
  for (int i = 0; i < 20; ++i) put("folder/f" + std::to_string(i) + ".bin", std::string(300000 + i, 'a' + i % 26));
  const std::string folder = (home_.path() / "folder").string();

  // Both results start as failures, so the assertion below holds only if each thread assigned its
  // own.
  Result<ArchiveReport> first = fail("not run"), second = fail("not run");
  // Two jobs copy the same folder to the same destination at once, each with its own slot.
  std::thread a([&] { first = run({folder}, dest.string(), Slot().start(1), [](const ArchiveProgress&) {}); });
  std::thread b([&] { second = run({folder}, dest.string(), Slot().start(2), [](const ArchiveProgress&) {}); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->items[0].outcome, ArchiveOutcome::verified);
  ASSERT_EQ(second->items[0].outcome, ArchiveOutcome::verified);
  // Both race for the same free name, and each must end with a distinct folder.
  EXPECT_NE(first->items[0].archivedTo, second->items[0].archivedTo);

  // A third job that fails removes its own copy only.
  Slot slot;
  Cancel token = slot.start(3);
  // Cancels on the first progress report, so the third job fails during its copy.
  on_progress_ = [&](const ArchiveProgress&) { slot.cancel(); };
  auto third = copy({folder}, dest, token);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->items[0].outcome, ArchiveOutcome::failed);
  const fs::path root = dest / archive_folder;
  // 2 × 21 entries: each verified copy is its folder plus twenty files, and nothing of the third
  // remains.
  EXPECT_EQ(tree_of(root).size(), 2u * 21);
  for (const auto* report : {&*first, &*second})
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(slurp(fs::path(*report->items[0].archivedTo) / ("f" + std::to_string(i) + ".bin")),
                std::string(300000 + i, 'a' + i % 26));
}

TEST_F(ArchiveTest, AMissingDestinationIsAnError) {
  put("a.txt", "a");
  // The destination folder was never created, so the whole run fails instead of a single item.
  auto r = copy({(home_.path() / "a.txt").string()}, home_.path() / "unplugged");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Destination not found: connect the drive or open the pCloud or Google Drive app.");
}
