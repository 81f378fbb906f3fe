/*
 * Tests the storage analyzer on real trees made under a temporary home. `measure_size` totals a
 * path's bytes: links count their target text, hard links count once per link, folders add their
 * own length, and mounts inside are not entered. Cancelling or a denied folder changes the result.
 * `to_json` writes an entry record with a fixed key order. `list_directory` writes a listing's
 * text directly, and the `ListingText` fixture rebuilds that text from `entry_for` records to
 * compare byte for byte.
 */
#include "scan/storage_analyzer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/i18n.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using storage_analyzer::measure_size;

// Sets the language back to "fr" when it goes out of scope, so a test that switches languages does
// not change the language for the tests after it.
class LanguageGuard {
 public:
  ~LanguageGuard() { i18n::set("fr"); }
};

// A folder's own length, which the measure counts like the scanner does.
std::uint64_t own(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_size);
}

// Creates any missing parent folders first, then writes exactly `n` 'x' bytes.
void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Each test gets a fresh temporary home with an empty `tree` folder under it.
class Measure : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path tree = home.path() / "tree";
  void SetUp() override { fs::create_directories(tree); }
};

TEST_F(Measure, FilesFoldersAndWhatIsNeverFollowed) {
  write_bytes(tree / "a.bin", 1000);
  write_bytes(tree / "sub/b.bin", 200);
  write_bytes(tree / "sub/deeper/c.bin", 30);
  // This file lies outside `tree`, so its 50000 bytes must not show up in the total.
  write_bytes(home.path() / "big/outside.bin", 50000);
  // A link to a large folder adds the length of its target text only.
  const std::string target = (home.path() / "big").string();
  fs::create_directory_symlink(target, tree / "sub/to-big");
  // A pipe adds nothing: it appears nowhere in the expected sum.
  ASSERT_EQ(::mkfifo((tree / "sub/pipe").c_str(), 0600), 0);
  // Hard links count once per link.
  fs::create_hard_link(tree / "a.bin", tree / "sub/a-again.bin");

  auto m = measure_size(tree, Cancel::never());
  ASSERT_TRUE(m);
  // Sum: three files (1230) plus the link's target text plus the hard link's second 1000, plus the
  // own lengths of the three real folders; `sub/to-big` is not entered.
  EXPECT_EQ(m->bytes, 1000u + 200 + 30 + target.size() + 1000 + own(tree) + own(tree / "sub") +
                         own(tree / "sub/deeper"));
  EXPECT_FALSE(m->partial);

  // Measuring a file directly gives its size; measuring the link gives only its target text
  // length, and is not partial.
  auto file = measure_size(tree / "a.bin", Cancel::never());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, 1000u);
  auto link = measure_size(tree / "sub/to-big", Cancel::never());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->bytes, target.size());
  EXPECT_FALSE(link->partial);
}

TEST_F(Measure, MissingEmptyAndSparse) {
  // A missing path is not an error: it yields zero bytes and is not partial.
  auto missing = measure_size(tree / "nope", Cancel::never());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->bytes, 0u);
  EXPECT_FALSE(missing->partial);

  fs::create_directory(tree / "empty");
  auto empty = measure_size(tree / "empty", Cancel::never());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, own(tree / "empty"));
  EXPECT_FALSE(empty->partial);

  const fs::path sparse = tree / "sparse.img";
  { std::ofstream(sparse) << "x"; }
  // Only one byte is written, so growing the file to 64 MiB leaves it mostly unallocated.
  fs::resize_file(sparse, 64ull << 20);
  struct stat st;
  ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
  auto m = measure_size(sparse, Cancel::never());
  ASSERT_TRUE(m);
  // The expected value is the allocated block count times 512, which is below the 64 MiB length.
  EXPECT_EQ(m->bytes, static_cast<std::uint64_t>(st.st_blocks) * 512);
  EXPECT_LT(m->bytes, 64ull << 20);
}

TEST_F(Measure, CancelledGivesNoValueButAFileIsStillMeasured) {
  write_bytes(tree / "sub/b.bin", 10);
  Slot slot;
  // The token is cancelled before any call. Measuring a folder then gives no value, but measuring
  // a single file still does.
  Cancel token = slot.start(7);
  slot.cancel();
  EXPECT_FALSE(measure_size(tree, token));
  auto file = measure_size(tree / "sub/b.bin", token);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, 10u);
}

// Deeper than PATH_MAX allows as one path text: built and measured relative to descriptors.
TEST_F(Measure, DeepChainBeyondPathMax) {
  int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name = "level-of-a-deep-chain";
  // Each level adds the 21-byte name plus a slash: 22 × 3000 = 66,000 bytes, far past PATH_MAX.
  const int depth = 3000;  // about 66,000 bytes of path
  // Each level is created and opened relative to the previous descriptor, and the old one is
  // closed, so only one descriptor is open at a time.
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int f = ::openat(fd, "bottom.bin", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::write(f, "12345", 5), 5);
  ::close(f);
  ::close(fd);

  // Measured before teardown; the result is checked only afterwards, so a failed ASSERT cannot
  // leave the undeletable chain behind.
  auto m = measure_size(tree, Cancel::never());

  // The fixture cannot be removed by path either; take it apart the same way, summing the
  // folders' own lengths on the way.
  std::uint64_t folders = own(tree);
  // Descends level by level through `openat`, adds each folder's fstat length, removes the child
  // after its subtree, and tries to unlink `bottom.bin` at every level.
  std::function<void(int)> remove_below = [&](int dir) {
    int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (child >= 0) {
      struct stat st;
      ::fstat(child, &st);
      folders += static_cast<std::uint64_t>(st.st_size);
      remove_below(child);
      ::close(child);
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    ::unlinkat(dir, "bottom.bin", 0);
  };
  int top = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY);
  remove_below(top);
  ::close(top);

  // Expected total: the 5-byte file plus the own lengths of all 3001 folders.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, 5u + folders);
  EXPECT_FALSE(m->partial);
}

TEST_F(Measure, MountPointInsideIsNotEntered) {
  write_bytes(tree / "a.bin", 100);
  fs::create_directory(tree / "mnt");
  // Mounting usually needs privilege, so the test is skipped where it fails.
  if (::mount("zembrol-test", (tree / "mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  write_bytes(tree / "mnt/inside.bin", 5000);
  // Read after mounting, so this is the tmpfs root's own length, not the underlying folder's.
  const std::uint64_t mount_root = own(tree / "mnt");
  auto m = measure_size(tree, Cancel::never());
  // Both measures run before unmounting, while the mount is still in place.
  auto root = measure_size(tree / "mnt", Cancel::never());
  ::umount((tree / "mnt").c_str());
  ASSERT_TRUE(m);
  // The mount point counts with its own length, but the 5000 bytes inside it are not reached.
  EXPECT_EQ(m->bytes, 100u + own(tree) + mount_root);
  // Measured on its own, the mount's root is walked.
  ASSERT_TRUE(root);
  EXPECT_EQ(root->bytes, 5000u + mount_root);
}

// Permissions mean nothing to root: this part runs again as an ordinary user, in a fresh process
// of this test program (a forked copy of a process with pool threads cannot use the pool).
TEST(MeasureAsUser, DeniedSubfolderSetsPartial) {
  // Runs only in the child process started by `Measure.DeniedSubfolderSetsPartial`, which sets
  // this variable.
  if (!std::getenv("ZEMBROL_MEASURE_AS_USER")) GTEST_SKIP() << "run by Measure.DeniedSubfolderSetsPartial";
  testing::TempHome home;
  const fs::path t = home.path();
  write_bytes(t / "tree/ok/a.bin", 70);
  write_bytes(t / "tree/closed/b.bin", 9);
  // Mode 0 stops an unprivileged user from listing `closed`, while its own entry stays visible in
  // `tree`.
  ASSERT_EQ(::chmod((t / "tree/closed").c_str(), 0), 0);
  auto m = measure_size(t / "tree", Cancel::never());
  ASSERT_TRUE(m);
  // `closed` still adds its own length, but not the 9 bytes of `b.bin`, and the result is marked
  // partial.
  EXPECT_EQ(m->bytes, 70u + own(t / "tree") + own(t / "tree/ok") + own(t / "tree/closed"));
  EXPECT_TRUE(m->partial);
}

TEST_F(Measure, DeniedSubfolderSetsPartial) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Drops to user and group 65534 only when running as root. Exit code 3 reports a failed drop
    // and 4 a failed exec.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::setenv("ZEMBROL_MEASURE_AS_USER", "1", 1);
    ::setenv("TMPDIR", "/tmp", 1);
    ::execl("/proc/self/exe", "storage_analyzer_test", "--gtest_filter=MeasureAsUser.*", nullptr);
    ::_exit(4);
  }
  int status = 0;
  // The child's gtest run exits 0 only if every selected test passed or skipped.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Sixteen keys in a fixed order; unset counts and times are written as null, and `denied` defaults
// to 0.
TEST(EntryJson, SixteenKeysInOrderNullsWritten) {
  Entry e;
  e.name = "a";
  e.path = "/a";
  e.kind = "dir";
  e.risk = Risk{RiskLevel::protege, "r", false};
  e.fingerprint = "0:1:2:0";
  EXPECT_EQ(storage_analyzer::to_json(e).dump(),
            R"({"name":"a","path":"/a","kind":"dir","allocated":null,"logical":null,"files":null,"dirs":null,)"
            R"("denied":0,"cloudOnly":false,"hidden":false,"extension":"","modifiedUnix":null,"createdUnix":null,)"
            R"("risk":{"level":"protege","reason":"r","cloud":false},"fingerprint":"0:1:2:0","symlinkTarget":null})");
}

// The listing's text is written without a Json tree: it must be byte for byte what the record
// built from entry_for, one per item in the order the system lists them, dumps to.
class ListingText : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path dir = home.path() / "Documents/mixed";

  // Rebuilds the listing text from `entry_for` and `to_json`, in readdir order. Entries whose
  // statx fails are left out. A child path is the folder text, one slash unless it already ends in
  // one, then the name. The replace error handler keeps names that are not UTF-8 from throwing.
  std::string expected(const fs::path& folder, const ScanIndex* index, const Roots& roots) {
    Json entries = Json::array();
    DIR* d = ::opendir(folder.c_str());
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = folder.native() + (folder.native().ends_with('/') ? "" : "/") + name;
      struct statx m;
      if (::statx(AT_FDCWD, child.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &m) != 0)
        continue;
      entries.push_back(storage_analyzer::to_json(storage_analyzer::entry_for(child, m, index, roots)));
    }
    ::closedir(d);
    Json listing = Json::object();
    listing["path"] = os::utf8_lossy(folder.native());
    const std::string parent = folder.parent_path().native();
    listing["parent"] = parent;
    listing["entries"] = std::move(entries);
    listing["measured"] = index && index->covers(folder);
    listing["unreadable"] = 0;
    listing["risk"] = to_json(classify(folder, true, roots));
    return listing.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // Reports the error and returns an empty text if listing fails. It also checks that the output
  // is built from raw JSON pieces before taking its text.
  std::string listed(const fs::path& folder, const ScanIndex* index, const Roots& roots) {
    auto out = storage_analyzer::list_directory(folder, index, roots);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return {};
    EXPECT_TRUE(raw_json_pieces(*out));
    return json_text(*out);
  }
};

TEST_F(ListingText, EveryKindOfItemIsWrittenAsItsEntryRecordIs) {
  testing::build_tree(dir, {"plain.txt", "Photo.JPEG", ".hidden", "noext", "sub/", "sub/x", "target/", "Cargo.toml",
                            "node_modules/", "data.db", "state.vscdb", ".git/", "link -> plain.txt",
                            "dangling -> nowhere", "dirlink -> sub"});
  write_bytes(dir / "big.bin", 70000);
  // Names that need escaping or are not UTF-8, and times before 1970.
  testing::write(dir / "quote\"back\\slash\ttab\x01\x7f", "q");
  testing::write(dir / "caf\xc3\xa9", "e");
  testing::write(dir / std::string("bad\xff\xfename.TXT"), "b");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Both access and modification time are set 400 days before 1970, with 5 ns, and the link is not
  // followed.
  struct timespec times[2] = {{-86400 * 400, 5}, {-86400 * 400, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "noext").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  // Excluding `sub` checks that the classes given by `roots` agree between both texts.
  roots.exclusions = {dir / "sub"};
  LanguageGuard guard;
  // The texts must match in each language set.
  for (const char* lang : {"fr", "en"}) {
    i18n::set(lang);
    EXPECT_EQ(listed(dir, nullptr, roots), expected(dir, nullptr, roots)) << lang;
  }

  // With an index that covers the folder, folders get its totals; one it does not know stays null.
  ScanIndex index;
  index.root = dir.parent_path();
  // The `DirStats` fields appear, per the search below, as allocated, logical, files, dirs and
  // denied.
  index.set_folders({FolderRecord{platform::node_id(dir / "sub"), DirStats{100, 90, 3, 1, 2, 0}},
                     FolderRecord{platform::node_id(dir), DirStats{5, 5, 5, 5, 0, 0}}});
  const std::string text = listed(dir, &index, roots);
  EXPECT_EQ(text, expected(dir, &index, roots));
  EXPECT_NE(text.find(R"("allocated":100,"logical":90,"files":3,"dirs":1,"denied":2)"), std::string::npos);
  EXPECT_NE(text.find(R"("measured":true)"), std::string::npos);
  // A folder spelt with a trailing slash and a "." lists the same items (paths as the caller spelt them) with
  // the same identities and classes.
  const fs::path other = dir.native() + "/./";
  const Json a = parse_json(listed(other, &index, roots), false)->at("entries");
  const Json b = parse_json(text, false)->at("entries");
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]["path"], other.native() + a[i]["name"].get<std::string>());
    // Identity, class and totals must not depend on how the folder was spelt.
    for (const char* key : {"name", "fingerprint", "risk", "allocated", "files"}) EXPECT_EQ(a[i][key], b[i][key]) << key;
  }
}

TEST_F(ListingText, TheRootAndEmptyFoldersAndRefusals) {
  fs::create_directories(dir);
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  EXPECT_EQ(listed(dir, nullptr, roots), expected(dir, nullptr, roots));
  // At "/", there is no parent and each path is "/" plus the name, with no doubled slash.
  const Json root = *parse_json(listed("/", nullptr, roots), false);
  EXPECT_TRUE(root["parent"].is_null());
  EXPECT_FALSE(root["entries"].empty());
  for (const auto& e : root["entries"]) EXPECT_EQ(e["path"].get<std::string>(), "/" + e["name"].get<std::string>());

  LanguageGuard guard;
  i18n::set("en");
  testing::write(dir / "f", "x");
  // A file is refused with the English message set just above.
  EXPECT_EQ(storage_analyzer::list_directory(dir / "f", nullptr, roots).error(), "This path is not a folder.");
  // A missing path's error starts with the path followed by " : ".
  EXPECT_TRUE(storage_analyzer::list_directory(dir / "gone", nullptr, roots).error().starts_with((dir / "gone").string() + " : "));
}

}  // namespace
}  // namespace zembrol
