// Path identity, fingerprints, on-disk sizes and mount roots, checked against the system's own
// answers (stat, b3sum) rather than against constants copied from the code.
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/blake3_hash.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;

// b3sum's digest of a file holding exactly these bytes.
std::string b3sum_of(const testing::TempHome& home, const std::string& bytes) {
  // The static counter gives each call its own input file, so several digests taken in one
  // TempHome never overwrite one another's input.
  static int n = 0;
  fs::path file = home.write("b3-input-" + std::to_string(n++), bytes);
  platform::RunSpec spec;
  spec.program = "b3sum";
  // --no-names makes b3sum print only the hex digest; trailing newlines are stripped below so the
  // result compares equal to blake3::to_hex.
  spec.args = {"--no-names", file.string()};
  auto r = platform::run(spec);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
  // On a failed run an empty string is returned, so the caller's comparison fails instead of
  // reading a missing result.
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << r->err;
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Reads the first eight bytes of a hex digest as a little-endian number: byte i comes from
// characters 2i and 2i+1, and starting at byte 7 leaves byte 0 in the lowest bits. For a digest
// starting 0102030405060708, v becomes 0x0807060504030201.
std::uint64_t low_of_hex(const std::string& hex) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | std::stoul(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
  return v;
}

TEST(PlatformBlake3, MatchesB3sumForShortAndLongInputs) {
  testing::TempHome home;
  // 3 MiB plus 17 bytes spans many 1024-byte chunks and ends in a partial one; mixing i with i/251
  // keeps chunks from repeating. The other inputs cover empty, short, exactly one chunk and one
  // byte past it.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  for (const std::string& input : {std::string(), std::string("abc"), std::string(1024, 'x'), std::string(1025, 'y'), big}) {
    auto expected = b3sum_of(home, input);
    EXPECT_EQ(blake3::to_hex(blake3::hash(input)), expected) << "length " << input.size();
    // Fed in uneven pieces, the incremental hasher gives the same digest.
    blake3::Hasher h;
    // Piece sizes grow 1, 4, 13, 40, 121 and so on, each capped by what is left, so updates cross
    // chunk boundaries at uneven offsets.
    std::size_t at = 0, step = 1;
    while (at < input.size()) {
      std::size_t n = std::min(step, input.size() - at);
      h.update(input.data() + at, n);
      at += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(blake3::to_hex(h.finalize()), expected) << "length " << input.size();
  }
}

TEST(PlatformNodeText, NormalisesSeparatorsAndDotsOnly) {
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"/home/ann/Report.PDF", "/home/ann/Report.PDF"},
      {"/home//ann/./Report.PDF/", "/home/ann/Report.PDF"},
      {"///", "/"},
      {"/", "/"},
      {"/.", "/"},
      {"", ""},
      {"docs/a.txt", "docs/a.txt"},
      {"./docs/./a.txt", "./docs/a.txt"},
      {".", "."},
      {"./.", "."},
      {"/home/ann/../bob", "/home/ann/../bob"},
      {"..//x", "../x"},
      {"/a\\b/c", "/a\\b/c"},  // a backslash is an ordinary name character
      {".hidden/.x", ".hidden/.x"},
  };
  // node_text collapses repeated slashes and drops '.' components and a trailing slash, but keeps
  // '..', case, backslashes and relativeness; a leading './' survives when more follows.
  for (const auto& c : cases) EXPECT_EQ(platform::node_text(c.path), c.text) << c.path;
}

TEST(PlatformNodeId, IsBlake3OfTheNormalisedTextAsB3sumComputesIt) {
  testing::TempHome home;
  const std::vector<std::string> paths = {
      "/home/ann/Report.PDF", "/home//ann/./Report.PDF", "/", "", "docs/a.txt", "/home/ann/../bob",
      "/tmp/\xC3\x89lan",     "/tmp/\xff\xfe-not-utf8",  "/a\\b"};
  for (const auto& p : paths) {
    auto id = platform::node_id(p);
    EXPECT_EQ(id.first, 0u);
    // The id's second half must equal the low 64 bits of b3sum's digest of node_text(p), and
    // path_hash must return the same number; the first half is 0 for all these inputs. Bytes that
    // are not UTF-8 reach b3sum unchanged through the written file.
    EXPECT_EQ(id.second, low_of_hex(b3sum_of(home, platform::node_text(p)))) << p;
    EXPECT_EQ(platform::path_hash(p), id.second);
    EXPECT_EQ(platform::node_id(fs::path(p)), id);
  }
}

TEST(PlatformNodeId, SameTextSameIdAndCaseMatters) {
  EXPECT_EQ(platform::node_id("/home/ann/Report.PDF"), platform::node_id("/home//ann/./Report.PDF/"));
  // Because the id hashes text only, case, an unresolved '..', absolute versus relative and
  // different bytes for similar letters all give different ids, even where two spellings could
  // name one folder on disk.
  EXPECT_NE(platform::node_id("/home/ann/Report.PDF"), platform::node_id("/home/ann/report.pdf"));
  EXPECT_NE(platform::node_id("/home/ann/../bob"), platform::node_id("/home/bob"));
  EXPECT_NE(platform::node_id("docs/a.txt"), platform::node_id("/docs/a.txt"));
  EXPECT_NE(platform::node_id("/tmp/\xC3\x89lan"), platform::node_id("/tmp/\xC3\xA9lan"));
}

// Both the classic stat and the statx view of one path, so each platform overload can be checked
// against the same object.
struct StatPair {
  struct stat st;
  struct statx stx;
};

StatPair stat_both(const fs::path& p) {
  StatPair s{};
  // lstat and AT_SYMLINK_NOFOLLOW both describe a link itself rather than its target, keeping the
  // two views consistent.
  EXPECT_EQ(::lstat(p.c_str(), &s.st), 0) << p;
  EXPECT_EQ(::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &s.stx), 0) << p;
  return s;
}

TEST(PlatformFingerprint, CarriesNodeIdMtimeNanosecondsAndSize) {
  testing::TempHome home;
  fs::path file = home.write("docs/report.txt", std::string(12345, 'r'));
  // A time with nanoseconds that are not a multiple of 100: nothing is rounded.
  timespec times[2] = {{1700000000, 123456789}, {1700000001, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto s = stat_both(file);
  // The fingerprint is 0, path_hash, mtime in nanoseconds and size, joined by colons; times[1] is
  // the mtime, so 1700000001 s and 987654321 ns give 1700000001987654321, and the size is 12345.
  std::string expected = "0:" + std::to_string(platform::path_hash(file)) + ":" +
                         std::to_string(std::uint64_t(s.st.st_mtim.tv_sec) * 1000000000u + s.st.st_mtim.tv_nsec) +
                         ":" + std::to_string(s.st.st_size);
  EXPECT_EQ(expected, "0:" + std::to_string(platform::path_hash(file)) + ":1700000001987654321:12345");
  EXPECT_EQ(platform::fingerprint(file, s.st), expected);
  EXPECT_EQ(platform::fingerprint(file, s.stx), expected);
  EXPECT_EQ(platform::mtime_secs(s.st), 1700000001u);
  EXPECT_EQ(platform::mtime_secs(s.stx), 1700000001u);

  // A folder's fingerprint ends in ":0"; a time before 1970 counts as 0.
  fs::path folder = file.parent_path();
  // -86400 s is one day before 1970; the expected fingerprint shows the time clamped to 0 and the
  // folder's size field as 0 whatever st_size reports.
  timespec old[2] = {{-86400, 5}, {-86400, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
  auto d = stat_both(folder);
  EXPECT_EQ(platform::fingerprint(folder, d.st), "0:" + std::to_string(platform::path_hash(folder)) + ":0:0");
  EXPECT_EQ(platform::fingerprint(folder, d.stx), platform::fingerprint(folder, d.st));
  EXPECT_EQ(platform::mtime_secs(d.st), 0u);
}

TEST(PlatformAllocatedSize, SparseFileCountsItsBlocksPlainFileItsLength) {
  testing::TempHome home;
  fs::path sparse = home.path() / "sparse.bin";
  int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // A 64 MiB length with one byte written at 32 MiB leaves holes, so st_blocks * 512 stays far
  // below st_size where the file system keeps sparse files; elsewhere the ASSERT stops the test.
  ASSERT_EQ(::ftruncate(fd, 64 * 1024 * 1024), 0);
  ASSERT_EQ(::pwrite(fd, "x", 1, 32 * 1024 * 1024), 1);
  ::close(fd);
  auto s = stat_both(sparse);
  std::uint64_t blocks = std::uint64_t(s.st.st_blocks) * 512;
  ASSERT_LT(blocks, std::uint64_t(s.st.st_size)) << "this file system does not keep sparse files";
  EXPECT_EQ(platform::allocated_size(s.st), blocks);
  EXPECT_EQ(platform::allocated_size(s.stx), blocks);
  EXPECT_LT(platform::allocated_size(s.st), 64u * 1024 * 1024);
  EXPECT_EQ(platform::compressed_size(sparse), blocks);

  // A 1-byte file takes a whole block but counts as 1 byte.
  fs::path tiny = home.write("tiny", "1");
  auto t = stat_both(tiny);
  // In both files the smaller of block bytes and length is reported: blocks for the sparse file, 1
  // byte for the tiny one whose whole block is larger.
  EXPECT_EQ(platform::allocated_size(t.st), 1u);
  EXPECT_EQ(platform::allocated_size(t.stx), 1u);
  // A path that does not exist gives an empty optional rather than a size.
  EXPECT_FALSE(platform::compressed_size(home.path() / "missing").has_value());
}

TEST(PlatformFileIdentity, HardLinksShareItFallbackIsThePathHash) {
  testing::TempHome home;
  fs::path a = home.write("a", "same");
  fs::path b = home.path() / "b";
  fs::create_hard_link(a, b);
  fs::path c = home.write("c", "same");
  // Hard links share device and inode, so a and b match, while c differs despite equal content.
  EXPECT_EQ(platform::file_identity(a), platform::file_identity(b));
  EXPECT_NE(platform::file_identity(a), platform::file_identity(c));
  auto s = stat_both(a);
  EXPECT_EQ(platform::file_identity(a), platform::FileIdentity(s.st.st_dev, s.st.st_ino));
  EXPECT_EQ(platform::file_identity(s.stx), platform::file_identity(s.st));
  fs::path gone = home.path() / "gone";
  // For a path that cannot be examined, the identity falls back to device 0 and path_hash, the
  // same pair node_id uses.
  EXPECT_EQ(platform::file_identity(gone), platform::FileIdentity(0, platform::path_hash(gone)));
}

TEST(PlatformIsHidden, LeadingDotOnly) {
  EXPECT_TRUE(platform::is_hidden(".git"));
  // '.' counts as hidden since only the leading character matters; the empty name does not.
  EXPECT_TRUE(platform::is_hidden("."));
  EXPECT_FALSE(platform::is_hidden(""));
  EXPECT_FALSE(platform::is_hidden("a.git"));
}

TEST(PlatformMountRoot, SystemRootAndKernelMountsAreRootsPlainFoldersAreNot) {
  testing::TempHome home;
  EXPECT_TRUE(platform::is_mount_root(fs::path("/")));
  EXPECT_TRUE(platform::is_mount_root(fs::path("/proc")));
  EXPECT_FALSE(platform::is_mount_root(home.path()));
  fs::create_directories(home.path() / "sub");
  EXPECT_FALSE(platform::is_mount_root(home.path() / "sub"));
  // A link to a mount root is a link, not a mount root.
  fs::create_directory_symlink("/proc", home.path() / "proc-link");
  // The path form does not follow links, so a link to /proc is not a mount root though its target
  // is; a missing path also gives false.
  EXPECT_FALSE(platform::is_mount_root(home.path() / "proc-link"));
  EXPECT_FALSE(platform::is_mount_root(home.path() / "missing"));

  auto a = stat_both("/proc"), b = stat_both("/");
  // The statx overload takes a parent pointer that may be null, while the stat overload always
  // needs the parent's metadata.
  EXPECT_TRUE(platform::is_mount_root(a.stx, &b.stx));
  EXPECT_TRUE(platform::is_mount_root(a.st, b.st));
  auto h = stat_both(home.path()), s = stat_both(home.path() / "sub");
  EXPECT_FALSE(platform::is_mount_root(s.stx, &h.stx));
  EXPECT_FALSE(platform::is_mount_root(s.st, h.st));
}

TEST(PlatformMountRoot, TmpfsMountedInATempFolder) {
  testing::TempHome home;
  fs::path point = home.path() / "mnt";
  fs::create_directories(point);
  // Mounting needs privileges; where the kernel refuses, the test is skipped rather than failed.
  if (::mount("zembrol-test", point.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
  fs::create_directories(point / "inside");
  auto p = stat_both(point), parent = stat_both(home.path());
  // Every result is gathered before the unmount and only checked after it, so a failing
  // expectation cannot leave the tmpfs mounted.
  bool root = platform::is_mount_root(point);
  // With no parent given, the decision rests on the statx attributes alone.
  bool by_attr = platform::is_mount_root(p.stx, nullptr);
  bool by_dev = platform::is_mount_root(p.st, parent.st);
  bool inner = platform::is_mount_root(point / "inside");
  auto space = platform::disk_space(point);
  ::umount2(point.c_str(), MNT_DETACH);
  EXPECT_TRUE(root);
  // Where the kernel reports mount roots, the metadata alone is enough.
  if (p.stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    EXPECT_TRUE(by_attr);
  }
  EXPECT_TRUE(by_dev);
  EXPECT_FALSE(inner);
  ASSERT_TRUE(space.has_value());
  // The size=1m mount option makes the reported total exactly 1 MiB.
  EXPECT_EQ(space->total, 1024u * 1024u);
}

}  // namespace
}  // namespace zembrol
