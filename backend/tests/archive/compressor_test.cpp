// The verified ZIP archive: the item checks and listing, the guard and its texts, the writing,
// the read-back by libzip and every way a job can end.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive_fixtures.hpp"
#include "archive/compressor.hpp"
#include "archive/names.hpp"
#include "archive/zip_writer.hpp"
#include "core/i18n.hpp"
#include "platform/blake3_hash.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::compressor;
using zembrol::testing::random_bytes;
using zembrol::testing::TempHome;
using zembrol::testing::write;

namespace {

// Computed once during static initialisation, before any test runs; volume() checks it and hands
// back an empty path when the private namespace could not be entered.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

// Makes a file of the given size that holds only a hole, so sizes above the batch limit or near 4
// GiB cost almost no disk. The ASSERTs return early from this void helper and leave the failure
// recorded on the running test.
void sparse(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Gives the entry names in listing order, so a test can compare the whole sorted sequence in one
// expectation.
std::vector<std::string> names_in(const Listing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name);
  return out;
}

// Looks one level deep and flags any name ending in the suffix that archive_names::temporary_name
// adds.
bool no_temporary_files(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().native().ends_with(".zembrol-partiel")) return false;
  return true;
}

class CompressorTest : public ::testing::Test {
 protected:
  // Pins the language before each test because the expected messages are the English texts.
  void SetUp() override { i18n::set("en"); }
  void TearDown() override {
    // Unmounts in reverse order so a volume mounted inside another comes off first; MNT_DETACH
    // lets the unmount succeed even if something still holds the mount.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // A tmpfs inside the temporary home, or an empty path where mounting is not allowed.
  fs::path volume(const std::string& name, const std::string& options, unsigned long flags = 0) {
    // The mount point is created even when mounting fails, so callers must test for the empty
    // path, not for the folder.
    fs::path at = home_.path() / name;
    fs::create_directories(at);
    if (!private_mounts || ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) != 0) return {};
    mounts_.push_back(at);
    return at;
  }
  Result<CompressReport> zip(const std::vector<std::string>& paths, const fs::path& target,
                             std::optional<std::uint64_t> expected = std::nullopt) {
    // Each event is kept in events_ and then on_progress_ runs, which lets a test cancel the slot
    // or change sources at the moment progress is first reported.
    compression::Throttled emit(
        [this](const Json& p) {
          events_.push_back(p);
          if (on_progress_) on_progress_();
        },
        7);
    // The emitter is built inside the call, so events_ only fills up while compress runs.
    return compress(paths, target.string(), expected, slot_.start(7), emit);
  }
  fs::path put(const std::string& rel, const std::string& content) {
    fs::path p = home_.path() / rel;
    write(p, content);
    return p;
  }

  TempHome home_;
  Slot slot_;
  std::vector<Json> events_;
  std::function<void()> on_progress_;
  std::vector<fs::path> mounts_;
};

}  // namespace

// Pure text and arithmetic helpers, checked without touching the disk.
TEST(CompressorTexts, WriteErrorsNamesAndReserve) {
  i18n::set("en");
  // Both quota and no-space errors map to the same disk-full text, while any other OS error is
  // quoted after a translated prefix.
  EXPECT_EQ(write_error("Disk quota exceeded (os error 112)"), "Disk full while writing the archive.");
  EXPECT_EQ(write_error("No space left on device (os error 28)"), "Disk full while writing the archive.");
  EXPECT_EQ(write_error("Permission denied (os error 13)"), "Cannot write the archive: Permission denied (os error 13)");
  i18n::set("fr");
  EXPECT_EQ(write_error("Permission denied (os error 13)"), "Écriture de l'archive impossible : Permission denied (os error 13)");
  i18n::set("en");

  // Each row gives a name, a number and the expected numbered form: the number goes before the
  // last extension ("a.tar.gz" gives "a.tar (2).gz"), and a name whose only dot is leading gets it
  // at the end.
  struct Name {
    const char* given;
    std::uint64_t n;
    const char* numbered;
  } names[] = {{"Archive.zip", 2, "Archive (2).zip"}, {"Archive.zip", 3, "Archive (3).zip"},
               {"Backup", 2, "Backup (2)"},          {".profile", 2, ".profile (2)"},
               {"a.tar.gz", 2, "a.tar (2).gz"}};
  for (const auto& n : names) EXPECT_EQ(archive_names::numbered(n.given, n.n), n.numbered);
  EXPECT_EQ(archive_names::temporary_name("Archive (3).zip"), ".Archive (3).zip.zembrol-partiel");

  // The expectations pin the reserve: 100,000,000,000 gives 2,000,000,000 (2%), 1,000,000,000,000
  // is held to 5 GiB, and 16,000,000,000 (2% would be 320,000,000) is raised to the 512 MiB floor,
  // which also applies when no size is known.
  EXPECT_EQ(reserve_for(100000000000ULL), 2000000000u);
  EXPECT_EQ(reserve_for(1000000000000ULL), 5368709120u);
  EXPECT_EQ(reserve_for(16000000000ULL), 536870912u);
  EXPECT_EQ(reserve_for(std::nullopt), 536870912u);
  // 1,000,000,000 bytes shows as 953.7 MiB and 1,500,000,000 as 1.4 GiB; need plus reserve is
  // 1,536,870,912, above what is free, so the job is refused.
  EXPECT_EQ(space_refusal(1000000000, 1500000000, 536870912),
            "Not enough space for the archive: about 953.7 MiB needed, 1.4 GiB available (512 MiB kept free). Choose "
            "an external drive.");
  // With exactly need plus reserve available, the check passes, so equality counts as enough.
  EXPECT_EQ(space_refusal(1000000000, 1536870912, 536870912), std::nullopt);
}

// Drives a Writer directly with a total of 100 bytes and no archive, to see how a cancel interacts
// with progress.
TEST(CompressorGuard, ACancelStopsTheNextTickWithoutCounting) {
  i18n::set("en");
  std::vector<Json> sent;
  compression::Throttled emit([&](const Json& p) { sent.push_back(p); }, 1);
  Slot slot;
  Writer guard("/", slot.start(1), emit, 100, 0);
  // The first tick is before the cancel, so it succeeds and emits the only event.
  ASSERT_TRUE(guard.tick(10, "x/a"));
  slot.cancel();
  // After the cancel the tick fails with the cancel text and emits nothing, so the last report
  // still shows 10 bytes done rather than 20.
  Status s = guard.tick(10, "x/b");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Cancelled.");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(dump_sorted(sent[0]["progress"]), R"({"current":"x/a","doneBytes":10,"phase":"compress","totalBytes":100})");
}

// Each refused path gets a skipped entry with its own reason and no fingerprint, and the accepted
// roots get unique names.
TEST_F(CompressorTest, TheChecksRefuseWhatCannotGoIntoTheArchive) {
  const fs::path dest = home_.path() / "dest";
  fs::create_directories(dest);
  put("a/Photos/p.txt", "1");
  put("b/photos/p.txt", "2");
  put("c/Photos/p.txt", "3");
  put("a/report.docx", "r");
  put("b/report.docx", "r");
  put("tool.plugin", "not a folder, but named like a plug-in");
  const std::string h = home_.path().string();
  // On Linux "/" holds every archive, so a path ending in ".." stands for a name that is not there.
  Listing l = list({h + "/missing", h, h + "/tool.plugin", h + "/a/Photos/..", h + "/a/Photos", h + "/b/photos", h + "/c/Photos",
                    h + "/a/report.docx", h + "/b/report.docx"},
                   dest / "Archive.zip");
  // The skips come back in the order the paths were given: missing, then the home that contains
  // the destination, then the plug-in name, then the ".." path.
  ASSERT_EQ(l.skipped.size(), 4u);
  EXPECT_EQ(l.skipped[0].message, "Item not found.");
  EXPECT_EQ(l.skipped[1].message, "The archive would be written inside the item itself.");
  EXPECT_EQ(l.skipped[2].message, "Apps and Photos, Music or Mail libraries are not compressed.");
  EXPECT_EQ(l.skipped[3].message, "Name cannot be stored in an archive.");
  for (const auto& s : l.skipped) {
    EXPECT_EQ(s.outcome, Outcome::skipped);
    EXPECT_EQ(s.fingerprint, "");
  }
  // Roots that differ only in case still collide: "photos" becomes "photos (2)" and the third
  // "Photos" becomes "Photos (3)". Unlike archive_names::numbered, "report.docx" is numbered after
  // its whole name.
  std::vector<std::string> roots;
  for (const auto& i : l.items) roots.push_back(i.root_name);
  EXPECT_EQ(roots, (std::vector<std::string>{"Photos", "photos (2)", "Photos (3)", "report.docx", "report.docx (2)"}));
}

// Symlinks are stored as links and never followed, and names are compared as raw bytes.
TEST_F(CompressorTest, EntriesAreListedWithoutFollowingAndSortedByteByByte) {
  const fs::path x = home_.path() / "x";
  put("x/a b", "file with a space");
  put("x/a/c", "inside");
  fs::create_directories(x / "Name");
  put("x/Tool.app/bin", "left out");
  fs::create_symlink("a/c", x / "link");
  fs::create_symlink(x / "a", home_.path() / "chosen-link");
  const std::string bad_name = std::string("caf\xe9");
  put("x/" + bad_name, "latin-1 name");
  // Empty when mounting is not allowed; the later checks depend on it.
  const fs::path mounted = volume("x/mnt", "size=1m");

  Listing l = list({x.string(), (home_.path() / "chosen-link").string()}, home_.path() / "out.zip");
  // The space (0x20) sorts before the slash (0x2F); a mount point inside gets no entry.
  EXPECT_EQ(names_in(l), (std::vector<std::string>{"x/", "x/Name/", "x/a b", "x/a/", "x/a/c", "x/link", "chosen-link"}));

  // The directory item counts only the regular files "a b" and "a/c"; the link chosen by the user
  // counts no file.
  ASSERT_EQ(l.items.size(), 2u);
  EXPECT_EQ(l.items[0].files, 2u);
  EXPECT_EQ(l.items[1].files, 0u);
  ASSERT_EQ(l.entries.back().name, "chosen-link");
  EXPECT_EQ(l.entries.back().kind, Entry::Kind::link);
  // A link given as a path keeps its absolute target string unchanged.
  EXPECT_EQ(l.entries.back().target, (x / "a").string());

  const auto& problems = l.items[0].problems;
  auto has = [&](const std::string& p) { return std::find(problems.begin(), problems.end(), p) != problems.end(); };
  // The app folder and the non-UTF-8 name are reported as problems rather than stored; the bad
  // byte appears replaced by the UTF-8 replacement sequence.
  EXPECT_TRUE(has("app or library left out: " + (x / "Tool.app").string()));
  EXPECT_TRUE(has("unrepresentable name: " + x.string() + "/caf\xef\xbf\xbd"));
  if (!mounted.empty()) {
    EXPECT_TRUE(has("unreadable link: " + mounted.string()));
  }
  // Two problems when nothing could be mounted, three when the mount point was reported too.
  EXPECT_EQ(problems.size(), mounted.empty() ? 2u : 3u);
}

// The two existing archives force the number 3, and the result is then opened by unzip and
// Python's zipfile as well as by the job's own check.
TEST_F(CompressorTest, AVerifiedArchiveThatThreeReadersOpen) {
  const fs::path dest = home_.path() / "dest";
  put("dest/Archive.zip", "an older archive");
  put("dest/Archive (2).zip", "another one");
  const std::string text = std::string(300000, 't') + "end";
  const std::string noise = random_bytes(40000);
  put("docs/notes.txt", text);
  put("docs/noise.bin", noise);
  put("docs/photo.jpg", "\xff\xd8\xff" + random_bytes(5000));
  put("docs/empty.txt", "");
  put("docs/sub/deep.md", "# titre\n");
  fs::create_symlink("notes.txt", home_.path() / "docs/link");
  sparse(home_.path() / "docs/large.bin", 33554433);  // streamed, one byte above the batch limit
  fs::create_directories(home_.path() / "empty");

  // The empty folder is its own item, so the report has two items.
  auto r = zip({(home_.path() / "docs").string(), (home_.path() / "empty").string()}, dest / "Archive.zip");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->archive, (dest / "Archive (3).zip").string());
  // The older archive keeps its content; the job never overwrites an existing name.
  EXPECT_EQ(zembrol::testing::slurp(dest / "Archive.zip"), "an older archive");
  EXPECT_TRUE(no_temporary_files(dest));
  ASSERT_EQ(r->items.size(), 2u);
  for (const auto& i : r->items) EXPECT_EQ(i.outcome, Outcome::verified) << i.message.value_or("");
  // Six files: notes, noise, photo, empty, deep and large; the link and the folders are not
  // counted.
  EXPECT_EQ(r->items[0].files, 6u);
  EXPECT_EQ(r->items[1].files, 0u);
  EXPECT_EQ(r->files, 6u);
  EXPECT_FALSE(r->cancelled);
  EXPECT_EQ(r->archiveBytes, fs::file_size(dest / "Archive (3).zip"));
  // The saving is clamped at zero when the archive is larger than the space the sources took.
  EXPECT_EQ(r->saved, r->verifiedAllocated > r->archiveBytes ? r->verifiedAllocated - r->archiveBytes : 0);
  struct stat st;
  ::lstat((home_.path() / "docs").c_str(), &st);
  // The item fingerprint is taken from lstat of the chosen folder itself, before anything inside
  // it is read.
  EXPECT_EQ(r->items[0].fingerprint, platform::fingerprint(home_.path() / "docs", st));

  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_[0]["progress"]["phase"], "compress");
  // The total is the sum of file sizes: 300,003 + 40,000 + 5,003 + 8 + 33,554,433. The link, the
  // empty file and the folders add nothing.
  EXPECT_EQ(events_[0]["progress"]["totalBytes"], text.size() + noise.size() + 5003 + 8 + 33554433);

  const fs::path archive = dest / "Archive (3).zip";
  int status = -1;
  std::string out = zembrol::testing::program_output("unzip", {"-t", archive.string()}, &status);
  EXPECT_EQ(status, 0) << out;
  // Checks the order of names, the method per file and that the link is stored with symlink mode
  // bits and its target as content.
  const fs::path py = put("check.py", R"PY(
import sys, zipfile, stat
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = z.namelist()
assert names == ['docs/', 'docs/empty.txt', 'docs/large.bin', 'docs/link', 'docs/noise.bin', 'docs/notes.txt',
                 'docs/photo.jpg', 'docs/sub/', 'docs/sub/deep.md', 'empty/'], names
assert z.getinfo('docs/notes.txt').compress_type == zipfile.ZIP_DEFLATED
assert z.getinfo('docs/photo.jpg').compress_type == zipfile.ZIP_STORED
assert z.getinfo('docs/noise.bin').compress_type == zipfile.ZIP_DEFLATED  # small files are never sampled
assert z.getinfo('docs/empty.txt').compress_type == zipfile.ZIP_STORED
assert stat.S_ISLNK(z.getinfo('docs/link').external_attr >> 16)
assert z.read('docs/link') == b'notes.txt'
print('ok')
)PY");
  out = zembrol::testing::program_output("/usr/bin/python3", {py.string(), archive.string()}, &status);
  EXPECT_EQ(status, 0) << out;
}

// Setup errors come back as a failed Result; refusing every item instead gives a successful report
// with no archive.
TEST_F(CompressorTest, DestinationErrorsEndTheJobBeforeAnythingIsWritten) {
  put("docs/a.txt", "a");
  const std::string docs = (home_.path() / "docs").string();
  auto missing = zip({docs}, home_.path() / "nowhere/Archive.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Destination folder not found.");
  // A target ending in ".." has no file name to use.
  auto unnamed = zip({docs}, home_.path() / "docs/..");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "Archive name expected.");
  // An expected size that cannot fit with the reserve left free.
  auto full = zip({docs}, home_.path() / "Archive.zip", std::uint64_t(1) << 62);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("Not enough space for the archive: about 4194304 TiB needed")) << full.error();

  // Every path refused: a report without an archive, and no file made.
  auto refused = zip({(home_.path() / "gone").string()}, home_.path() / "Archive.zip");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->archive, std::nullopt);
  ASSERT_EQ(refused->items.size(), 1u);
  EXPECT_EQ(refused->items[0].outcome, Outcome::skipped);
  EXPECT_FALSE(fs::exists(home_.path() / "Archive.zip"));
  EXPECT_TRUE(no_temporary_files(home_.path()));
  Json entry = journal_entry(*refused);
  // A job that wrote nothing is journaled with zero done and a null destination.
  EXPECT_EQ(entry["done"], 0);
  EXPECT_EQ(entry["destination"], nullptr);
}

TEST_F(CompressorTest, ACancelWhileWritingLeavesNothingBehind) {
  put("docs/a.txt", std::string(5000, 'a'));
  sparse(home_.path() / "docs/big.bin", 40000000);
  // The first progress event cancels the job, and the 40,000,000-byte sparse file keeps writing
  // going long enough for the cancel to land mid-job.
  on_progress_ = [this] { slot_.cancel(); };
  auto r = zip({(home_.path() / "docs").string()}, home_.path() / "Archive.zip");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->archive, std::nullopt);
  ASSERT_EQ(r->items.size(), 1u);
  // A cancelled item is failed rather than skipped: it has no files counted but keeps the
  // fingerprint taken before writing began.
  EXPECT_EQ(r->items[0].outcome, Outcome::failed);
  EXPECT_EQ(r->items[0].message, "Cancelled.");
  EXPECT_EQ(r->items[0].files, 0u);
  EXPECT_NE(r->items[0].fingerprint, "");
  EXPECT_TRUE(no_temporary_files(home_.path()));
  EXPECT_FALSE(fs::exists(home_.path() / "Archive.zip"));
  EXPECT_EQ(journal_entry(*r)["destination"], nullptr);
}

// The hook runs on the first progress event: the file already written is changed, and the one
// still to be read is removed.
TEST_F(CompressorTest, SourcesChangedOrDeletedDuringTheJobMakeTheItemPartial) {
  const fs::path x = home_.path() / "x";
  put("x/0-first.txt", "written first");
  sparse(x / "m-large.bin", 33554433);  // streamed: the batch before it is appended first
  put("x/z-late.txt", "read after the large file");
  bool done = false;
  on_progress_ = [&] {
    if (done) return;
    done = true;
    write(x / "0-first.txt", "changed after it was read");
    fs::remove(x / "z-late.txt");
  };
  auto r = zip({x.string()}, home_.path() / "Archive.zip");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->archive);
  ASSERT_EQ(r->items.size(), 1u);
  const auto& item = r->items[0];
  // Changes and deletions do not fail the job; the archive is published and the item is marked
  // partial.
  EXPECT_EQ(item.outcome, Outcome::partial);
  const std::string m = item.message.value_or("");
  // The message lists the unreadable file first, then the changed one, and counts the rest after "
  // · and ".
  EXPECT_TRUE(m.starts_with("unreadable (No such file or directory (os error 2)): " + (x / "z-late.txt").string()))
      << m;
  EXPECT_NE(m.find("changed during compression: " + (x / "0-first.txt").string()), std::string::npos) << m;
  EXPECT_TRUE(m.ends_with(" · and 1 more")) << m;
  // A partial item counts toward files, but adds nothing to the verified space or the saving.
  EXPECT_EQ(r->verifiedAllocated, 0u);
  EXPECT_EQ(r->saved, 0u);
  EXPECT_EQ(r->files, 3u);
}

// Each of the five named pipes is a problem, and the one regular file is still archived.
TEST_F(CompressorTest, AnItemWithFiveProblemsNamesThreeAndCountsTheRest) {
  const fs::path x = home_.path() / "x";
  put("x/kept.txt", "kept");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(::mkfifo((x / ("pipe" + std::to_string(i))).c_str(), 0600), 0);
  auto r = zip({x.string()}, home_.path() / "Archive.zip");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].outcome, Outcome::partial);
  const std::string m = r->items[0].message.value_or("");
  // Three names need two separators, and one more precedes "and 2 more", which makes three middle
  // dots in all.
  EXPECT_EQ(std::count(m.begin(), m.end(), '\xb7'), 3) << m;  // the three " · " separators
  EXPECT_TRUE(m.ends_with(" · and 2 more")) << m;
  EXPECT_EQ(r->items[0].files, 1u);
}

// Three volume failures: the data does not fit, the guard stops before the reserve is used, or
// writes are refused. Each must fail the item and remove the partial file.
TEST_F(CompressorTest, VolumeFailuresFailEveryItemAndLeaveNoTemporaryFile) {
  const fs::path tiny = volume("tiny", "size=4m");
  const fs::path small = volume("small", "size=100m");
  const fs::path locked = volume("locked", "size=1m", MS_RDONLY);
  if (tiny.empty() || small.empty() || locked.empty()) GTEST_SKIP() << "mounting is not allowed here";
  // 16 MiB of random bytes barely compresses, so it cannot fit in 4 MiB. The 70 MiB of zeros is a
  // hole and compresses well, so that run ends at the guard rather than at a write error.
  put("noise/a.bin", random_bytes(16 << 20));
  sparse(home_.path() / "zeros/z.bin", 70 << 20);
  struct Case {
    fs::path folder;
    fs::path source;
    std::string message;
  } cases[] = {
      {tiny, home_.path() / "noise", "Disk full while writing the archive."},
      {small, home_.path() / "zeros", "Stopped so as not to fill the disk: only "},
      {locked, home_.path() / "noise", "Cannot write the archive: Read-only file system (os error 30)"},
  };
  // The same fixture runs each case, so the report and folder checks apply to all three volumes
  // alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = zip({c.source.string()}, c.folder / "Archive.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->archive, std::nullopt);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].outcome, Outcome::failed);
    EXPECT_TRUE(r->items[0].message.value_or("").starts_with(c.message)) << r->items[0].message.value_or("");
    EXPECT_FALSE(r->cancelled);
    EXPECT_TRUE(no_temporary_files(c.folder));
    EXPECT_FALSE(fs::exists(c.folder / "Archive.zip"));
  }
}

// Calls publish directly with a file already sitting at the final name, as if it had appeared
// while the archive was being written.
TEST_F(CompressorTest, ARenameRaceKeepsBothFiles) {
  put("out/.Archive.zip.zembrol-partiel", "the new archive");
  put("out/Archive.zip", "appeared meanwhile");
  auto final_path = publish(home_.path() / "out", ".Archive.zip.zembrol-partiel", "Archive.zip");
  ASSERT_TRUE(final_path) << final_path.error();
  // The clash is resolved with the next number, and the temporary file is renamed rather than
  // copied.
  EXPECT_EQ(*final_path, home_.path() / "out/Archive (2).zip");
  EXPECT_EQ(zembrol::testing::slurp(home_.path() / "out/Archive.zip"), "appeared meanwhile");
  EXPECT_EQ(zembrol::testing::slurp(*final_path), "the new archive");
  EXPECT_TRUE(no_temporary_files(home_.path() / "out"));
}

// Builds a one-file archive by hand, then checks verify against expected names, BLAKE3 digests and
// sizes.
TEST_F(CompressorTest, TheReadBackFindsDamagedMissingAndDifferentEntries) {
  const fs::path archive = home_.path() / "a.zip";
  const std::string content = random_bytes(100000);
  {
    zip::Writer w(os::Fd(::open(archive.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)));
    zip::EntryOptions o;
    o.name = "x/data.bin";
    // The directory entry is written before the file, matching the order the expected list uses.
    ASSERT_TRUE(w.add_directory({"x/", false, {}, false, 040755}));
    ASSERT_TRUE(w.start_file(o));
    ASSERT_TRUE(w.write(content));
    ASSERT_TRUE(w.finish_file());
    ASSERT_TRUE(w.finish());
    ASSERT_TRUE(w.flush());
  }
  const blake3::Digest digest = blake3::hash(content);
  std::vector<Json> sent;
  compression::Throttled emit([&](const Json& p) { sent.push_back(p); }, 1);
  Slot slot;
  // The guard's total is the content size, and start_verify switches its progress phase to
  // "verify".
  Writer guard("/", slot.start(1), emit, content.size(), 0);
  guard.start_verify();

  // A directory is expected with no digest and size zero.
  EXPECT_TRUE(verify(archive, {{"x/", std::nullopt, 0}, {"x/data.bin", digest, content.size()}}, guard));
  EXPECT_EQ(sent.at(0)["progress"]["phase"], "verify");
  // A name the archive does not hold is reported as missing, and a size that differs is reported
  // as not matching.
  Status missing = verify(archive, {{"x/other.bin", digest, content.size()}}, guard);
  EXPECT_EQ(missing.error(), "Verification: x/other.bin is missing from the archive.");
  Status different = verify(archive, {{"x/data.bin", digest, content.size() + 1}}, guard);
  EXPECT_EQ(different.error(), "Verification: x/data.bin does not match the original.");

  // One byte of the stored data flipped on disk: the reader's CRC check catches it.
  {
    int fd = ::open(archive.c_str(), O_RDWR);
    char b;
    // Offset 5000 lies within the 100,000 bytes of entry data, past the headers at the start.
    ASSERT_EQ(::pread(fd, &b, 1, 5000), 1);
    b = static_cast<char>(b ^ 0x55);
    ASSERT_EQ(::pwrite(fd, &b, 1, 5000), 1);
    ::close(fd);
  }
  Status damaged = verify(archive, {{"x/data.bin", digest, content.size()}}, guard);
  EXPECT_EQ(damaged.error(), "Verification: x/data.bin is corrupted (CRC error).");

  // Bytes that are not a ZIP fail when the archive is opened, before any entry is compared.
  write(archive, "not a zip at all");
  Status unreadable = verify(archive, {}, guard);
  EXPECT_TRUE(unreadable.error().starts_with("Verification: unreadable archive (")) << unreadable.error();
}

// A sparse source at zip::zip64_from bytes, 1,048,575 below the 32-bit maximum, must already use
// the ZIP64 layout.
TEST_F(CompressorTest, ASourceOf4293918720BytesIsWrittenInTheLargeFileForm) {
  const fs::path source = volume("src", "size=16m");
  const fs::path dest = volume("dst", "size=600m");  // room for the reserve the guard keeps free
  if (source.empty() || dest.empty()) GTEST_SKIP() << "mounting is not allowed here";
  // The sparse file needs no real space, so the 16 MiB volume holds it.
  sparse(source / "big.img", zip::zip64_from);
  auto r = zip({(source / "big.img").string()}, dest / "big.zip");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->items.size(), 1u);
  ASSERT_EQ(r->items[0].outcome, Outcome::verified) << r->items[0].message.value_or("");
  // Reads the local header: version 45, both 32-bit sizes set to 0xFFFFFFFF, and a ZIP64 extra
  // field (tag 1) holding the real size.
  const fs::path py = put("check64.py", R"PY(
import sys, zipfile, struct
z = zipfile.ZipFile(sys.argv[1])
info = z.getinfo('big.img')
assert info.file_size == 4293918720, info.file_size
with open(sys.argv[1], 'rb') as f:
    f.seek(info.header_offset)
    local = f.read(30)
    sig, need, flags, method, t, d, crc, csize, usize, nlen, xlen = struct.unpack('<IHHHHHIIIHH', local)
    assert sig == 0x04034b50 and need == 45, (hex(sig), need)
    assert csize == 0xFFFFFFFF and usize == 0xFFFFFFFF
    extra = f.read(nlen + xlen)[nlen:]
    tag, size, real_usize, real_csize = struct.unpack('<HHQQ', extra[:20])
    assert tag == 1 and real_usize == 4293918720, (tag, real_usize)
print('ok')
)PY");
  int status = -1;
  std::string out = zembrol::testing::program_output("/usr/bin/python3", {py.string(), (dest / "big.zip").string()}, &status);
  EXPECT_EQ(status, 0) << out;
}
