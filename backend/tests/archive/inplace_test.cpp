// In-place compression: the walk's rules, the refusal of file systems that do not compress per
// file, and on a loop-mounted btrfs volume a compression kept or undone with the content intact.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive_fixtures.hpp"
#include "archive/inplace.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::inplace;
using zembrol::testing::random_bytes;
using zembrol::testing::TempHome;
using zembrol::testing::write;

namespace {

// Computed during static initialisation; loop_volume and tmpfs give an empty path when it is
// false.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

// Repeating numbered lines compress well; the string is cut to exactly n bytes so sizes are
// predictable.
std::string text_bytes(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "ligne " + std::to_string(i % 1000) + " du journal de bord\n";
  s.resize(n);
  return s;
}

// The content hash is compared before and after each job, so any change to content is caught.
std::string b3sum(const fs::path& p) { return zembrol::testing::program_output("b3sum", {"--no-names", p.string()}); }

// Sets both times `seconds` before now.
void age(const fs::path& p, long seconds) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A negative count sets the times in the future. AT_SYMLINK_NOFOLLOW changes a link itself, not
  // its target.
  struct timespec t[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// An hour old, so the walk does not count the file as recent.
fs::path old_file(const fs::path& p, const std::string& content) {
  write(p, content);
  age(p, 3600);
  return p;
}

bool compression_flag(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  int flags = 0;
  // False when the file cannot be opened or the flags cannot be read, as well as when the
  // compression flag is clear.
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_COMPR_FL);
  if (fd >= 0) ::close(fd);
  return set;
}

struct JobRun {
  InPlaceReport report;
  std::vector<Json> events;
};

// Collects the report and every event; without a cancel given, a fresh slot is used.
JobRun compress_paths(const std::vector<std::string>& paths, Cancel cancel = Slot().start(1)) {
  JobRun r;
  compression::Throttled emit([&](const Json& p) { r.events.push_back(p); }, 4);
  r.report = compress(paths, cancel, emit);
  return r;
}

class InPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set("en"); }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // A file system made in an image file and mounted through a loop device; empty where that
  // is not allowed.
  fs::path loop_volume(const std::string& name, const std::string& mkfs, const std::vector<std::string>& options) {
    if (!private_mounts) return {};
    const fs::path image = home_.path() / (name + ".img");
    const fs::path at = home_.path() / name;
    fs::create_directories(at);
    int status = -1;
    // A 300M sparse image file that mkfs then formats.
    zembrol::testing::program_output("truncate", {"-s", "300M", image.string()});
    std::vector<std::string> args = options;
    args.push_back(image.string());
    zembrol::testing::program_output(mkfs, args, &status);
    if (status != 0) return {};
    zembrol::testing::program_output("mount", {"-o", "loop", image.string(), at.string()}, &status);
    if (status != 0) return {};
    mounts_.push_back(at);
    return at;
  }
  fs::path tmpfs(const std::string& name) {
    fs::path at = home_.path() / name;
    fs::create_directories(at);
    if (!private_mounts || ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") != 0) return {};
    mounts_.push_back(at);
    return at;
  }
  TempHome home_;
  std::vector<fs::path> mounts_;
};

}  // namespace

// Each file lands in at most one skip count, and the given paths become items in order.
TEST_F(InPlaceTest, TheWalkSortsFilesIntoTheirCounts) {
  const fs::path d = home_.path() / "w";
  old_file(d / "photo.jpg", text_bytes(5000));
  write(d / "recent.txt", text_bytes(5000));
  age(d / "recent.txt", 60);
  write(d / "future.txt", text_bytes(5000));
  age(d / "future.txt", -3600);
  old_file(d / "empty.txt", "");
  old_file(d / "readonly.txt", text_bytes(5000));
  ::chmod((d / "readonly.txt").c_str(), 0444);
  old_file(d / "Music.musiclibrary/song.txt", text_bytes(5000));
  // Sizes 5000 and 60000 are left unsampled; 65537 is sampled.
  old_file(d / "noise.bin", random_bytes(65537));  // sampled first: incompressible, never opened for writing
  fs::create_symlink(d / "photo.jpg", home_.path() / "chosen-link");

  JobRun r = compress_paths({d.string(), (home_.path() / "missing").string(), (home_.path() / "chosen-link").string()});
  const auto& s = r.report.skipped;
  // The future time counts as recent, the same as the file changed 60 seconds ago; the empty file
  // is in no count.
  EXPECT_EQ(s.incompressible, 2u);  // photo.jpg by its extension, noise.bin by its sample
  EXPECT_EQ(s.recent, 2u);
  EXPECT_EQ(s.locked, 1u);
  EXPECT_EQ(s.already, 0u);
  EXPECT_EQ(s.linked, 0u);
  EXPECT_EQ(s.protected_, std::vector<std::string>{(d / "Music.musiclibrary").string()});
  ASSERT_EQ(r.report.items.size(), 3u);
  EXPECT_EQ(r.report.items[0].failed, 0u);
  // A missing path is an item with one failure and a short error, not a skipped entry.
  EXPECT_EQ(r.report.items[1].failed, 1u);
  EXPECT_EQ(r.report.items[1].errors, std::vector<std::string>{"not found"});
  // A link chosen directly yields an all-zero item; the JSON keeps fields in the order path,
  // files, before, after, failed, errors.
  EXPECT_EQ(to_json(r.report.items[2]).dump(),
            R"({"path":")" + (home_.path() / "chosen-link").string() +
                R"(","files":0,"before":0,"after":0,"failed":0,"errors":[]})");
  EXPECT_FALSE(r.report.cancelled);
}

TEST_F(InPlaceTest, FileSystemsThatDoNotCompressPerFileChangeNothing) {
  // Volumes that could not be made drop out, and the plain temporary folder is always tested.
  std::vector<fs::path> volumes = {tmpfs("t"), loop_volume("e", "mkfs.ext4", {"-q", "-F"})};
  volumes.erase(std::remove(volumes.begin(), volumes.end(), fs::path()), volumes.end());
  volumes.push_back(home_.path() / "plain");  // whatever the temporary folder is on
  for (const auto& v : volumes) {
    SCOPED_TRACE(v);
    std::vector<std::string> given;
    std::vector<std::string> sums;
    for (int i = 0; i < 5; ++i) {
      // Each file is above 64 KiB and an hour old, so it passes the walk and reaches the
      // compression step.
      fs::path f = old_file(v / ("f" + std::to_string(i) + ".txt"), text_bytes(65536 + i * 1000));
      given.push_back(f.string());
      sums.push_back(b3sum(f));
    }
    struct stat before;
    ::stat(given[0].c_str(), &before);
    JobRun r = compress_paths({v.string()});
    ASSERT_EQ(r.report.items.size(), 1u);
    const auto& item = r.report.items[0];
    EXPECT_EQ(item.files, 0u);
    // All five fail, yet only three error texts are kept.
    EXPECT_EQ(item.failed, 5u);
    ASSERT_EQ(item.errors.size(), 3u);
    for (const auto& e : item.errors)
      EXPECT_TRUE(e.ends_with(".txt : this drive does not support in-place compression (btrfs required)")) << e;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b3sum(given[i]), sums[i]);
    struct stat after;
    ::stat(given[0].c_str(), &after);
    // A refused file keeps its modification time as well as its content.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    Json entry = journal_entry(r.report);
    EXPECT_EQ(entry["items"][0]["outcome"], "failed");
    // The journal marks the item failed and quotes its first error.
    EXPECT_EQ(entry["items"][0]["message"], item.errors[0]);
  }
}

TEST_F(InPlaceTest, OnBtrfsACompressionIsKeptOrUndoneAndTheContentNeverChanges) {
  const fs::path v = loop_volume("b", "mkfs.btrfs", {"-q", "-f"});
  if (v.empty()) GTEST_SKIP() << "no loop-mounted btrfs here";
  const fs::path text = old_file(v / "text.log", text_bytes(4 << 20));
  // Unsampled at 60000 bytes, so the walk sends it on, and btrfs then fails to shrink it.
  const fs::path small_noise = old_file(v / "small.bin", random_bytes(60000));  // unsampled, btrfs cannot shrink it
  const fs::path shared = old_file(v / "shared.log", text_bytes(1 << 20));
  // The reflink copy shares extents with the original, and both are given to the job.
  ASSERT_EQ(::system(("cp --reflink=always '" + shared.string() + "' '" + (v / "shared-copy.log").string() + "'").c_str()), 0);
  age(v / "shared-copy.log", 3600);
  const fs::path busy = old_file(v / "busy.log", text_bytes(1 << 20));
  // Held open for writing until the job ends, so the walk sees it in use.
  int writer = ::open(busy.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::sync();
  const std::string sums[] = {b3sum(text), b3sum(small_noise), b3sum(shared), b3sum(busy)};
  struct stat text_before;  // after the sums, which read the file too
  ::stat(text.c_str(), &text_before);

  JobRun r = compress_paths({text.string(), small_noise.string(), shared.string(), (v / "shared-copy.log").string(),
                          busy.string()});
  ::close(writer);
  const auto& items = r.report.items;
  ASSERT_EQ(items.size(), 5u);
  // Kept: compressed with zstd, the flag set, the times put back.
  EXPECT_EQ(items[0].files, 1u) << ::testing::PrintToString(items[0].errors);
  EXPECT_EQ(items[0].before, 4u << 20);
  // 4 MiB of repeated lines must end under a quarter of its size.
  EXPECT_LT(items[0].after, items[0].before / 4);
  EXPECT_TRUE(compression_flag(text));
  struct stat text_after;
  ::stat(text.c_str(), &text_after);
  // The job restores both modification and access times after rewriting.
  EXPECT_EQ(text_after.st_mtim.tv_sec, text_before.st_mtim.tv_sec);
  EXPECT_EQ(text_after.st_atim.tv_sec, text_before.st_atim.tv_sec);
  std::string usage = zembrol::testing::program_output("compsize", {text.string()});
  EXPECT_NE(usage.find("zstd"), std::string::npos) << usage;
  // Undone: nothing saved, so the flag is cleared again.
  EXPECT_EQ(items[1].files, 0u);
  EXPECT_FALSE(compression_flag(small_noise));
  // Shared extents and a file open for writing are left alone.
  EXPECT_EQ(items[2].files + items[3].files + items[4].files, 0u);
  EXPECT_FALSE(compression_flag(shared));
  EXPECT_FALSE(compression_flag(busy));
  // Three incompressible and one locked cover the four files that were not compressed.
  EXPECT_EQ(r.report.skipped.incompressible, 3u);
  EXPECT_EQ(r.report.skipped.locked, 1u);
  EXPECT_EQ(r.report.failed, 0u);
  // The job's saving is the kept file's before minus after, since no other file saved space.
  EXPECT_EQ(r.report.saved, items[0].before - items[0].after);
  const fs::path files[] = {text, small_noise, shared, busy};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b3sum(files[i]), sums[i]) << files[i];

  // Compressed already: left as it is by the walk.
  JobRun again = compress_paths({text.string()});
  EXPECT_EQ(again.report.skipped.already, 1u);
  EXPECT_EQ(again.report.items[0].files, 0u);
}

// Outcome per item: any files done makes "done" despite failures, no files and no failure makes
// "skipped", and failures alone make "failed".
TEST(InPlaceJournal, AnItemWithFilesDoneAndAFailureReadsDone) {
  InPlaceReport r;
  // Fields are path, files, before, after, failed and errors; the allocated value in the journal
  // is before minus after, 9000 − 4000 = 5000.
  r.items.push_back({"/d", 2, 9000, 4000, 1, {"/d/x : unreadable: /d/x"}});
  r.items.push_back({"/e", 0, 0, 0, 0, {}});
  r.items.push_back({"/f", 0, 0, 0, 2, {"a", "b"}});
  r.files = 2;
  r.before = 9000;
  r.after = 4000;
  r.saved = 5000;
  // The message is the first error or null, "done" is the file count, and "estimatedBytes" is the
  // saving.
  EXPECT_EQ(dump_sorted(journal_entry(r)),
            R"({"cancelled":false,"done":2,"estimatedBytes":5000,"items":[)"
            R"({"allocated":5000,"message":"/d/x : unreadable: /d/x","outcome":"done","path":"/d"},)"
            R"({"allocated":0,"message":null,"outcome":"skipped","path":"/e"},)"
            R"({"allocated":0,"message":"a","outcome":"failed","path":"/f"}],"kind":"compressInPlace"})");
}
