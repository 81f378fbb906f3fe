// The tree scanner on real trees: totals with hard links, sparse files, link loops, a folder that
// cannot be listed (as an unprivileged user), a mount point, a 10,000-level chain; the root's
// refusals; cancellation; and the tree-scan command end to end through zembrol-invoke.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "scan/filesystem_scanner.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using filesystem_scanner::extension_of;
using filesystem_scanner::Progress;
using filesystem_scanner::scan;

// One mebibyte, 1048576 bytes, used for the sparse length and the size checks.
constexpr std::uint64_t MiB = 1024 * 1024;

// A scratch folder with helpers that make files of a given size.
class Tree {
 public:
  // root_ refers to the ScratchDir's path. It is declared after dir_, so dir_ is built first, and
  // the reference stays valid as long as the Tree lives.
  Tree() : dir_("zembrol-scan"), root_(dir_.root()) {}
  const fs::path& root() const { return root_; }

  fs::path file(const fs::path& rel, std::uint64_t bytes) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // Real bytes are written, so the file system allocates blocks for the whole length.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p;
  }
  // A file whose blocks are reserved without writing them.
  fs::path reserved(const fs::path& rel, std::uint64_t bytes) const {
    fs::path p = root_ / rel;
    // posix_fallocate both reserves the blocks and extends the length to `bytes`, so length and
    // allocated size agree without any data being written.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(bytes)), 0);
    ::close(fd);
    return p;
  }
  fs::path sparse(const fs::path& rel, std::uint64_t length, std::uint64_t written) const {
    fs::path p = file(rel, written);
    // Only the first `written` bytes hold blocks, and the rest of `length` is a hole.
    fs::resize_file(p, length);
    return p;
  }

 private:
  testing::ScratchDir dir_;
  const fs::path& root_;
};

// lstat, not stat, so a symbolic link reports its own length and is never followed.
struct stat lst(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}
std::uint64_t length_of(const fs::path& p) { return static_cast<std::uint64_t>(lst(p).st_size); }
// st_blocks counts 512-byte units, whatever the file system's block size.
std::uint64_t blocks_of(const fs::path& p) { return static_cast<std::uint64_t>(lst(p).st_blocks) * 512; }

// scan reports a refused root as an error and a cancellation as a value with no index, so both
// cases are checked separately. On either failure an empty ScanIndex is returned after the failure
// is recorded.
ScanIndex scan_ok(const fs::path& root, unsigned threads = 0) {
  auto r = scan(root, Cancel::never(), [](const Progress&) {}, {threads});
  if (!r) ADD_FAILURE() << r.error();
  if (r && !r->has_value()) ADD_FAILURE() << "cancelled";
  return r && r->has_value() ? std::move(**r) : ScanIndex{};
}

Json stats_json(const std::optional<DirStats>& s) { return s ? to_json(*s) : Json(nullptr); }

// Runs the scan in a child process as the unprivileged user 65534 and brings back the root's
// totals, the records of `folders` and the summary. Null when the child cannot drop root.
Json scan_as_nobody(const fs::path& root, const std::vector<fs::path>& folders) {
  // The child can only send back JSON, so the root totals, the chosen folders, the summary and the
  // large files are converted to JSON inside it.
  return zembrol::testing::as_nobody([&] {
    Json out = Json::object();
    auto r = scan(root, Cancel::never(), [](const Progress&) {}, {2});
    if (!r) out["error"] = r.error();
    else if (!r->has_value()) out["error"] = "cancelled";
    else {
      out["root"] = to_json((*r)->rootStats);
      out["summary"] = to_json(summary(**r));
      Json list = Json::array();
      for (const auto& f : folders) list.push_back(stats_json((*r)->dir_stats(f)));
      out["folders"] = list;
      Json large = Json::array();
      for (const auto& f : (*r)->largeFiles) large.push_back(to_json(f));
      out["large"] = large;
    }
    return out;
  });
}

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set("en"); }
  void TearDown() override { i18n::set("fr"); }
};

TEST_F(ScannerTest, ExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* ext;
  };
  // The extension comes from the last component after its last dot, lowercased. A name that starts
  // with its only dot, or ends with a dot, has none. A dot in a parent folder is ignored, and a
  // trailing slash still uses "b.txt". A byte that is not valid UTF-8 comes back as the
  // replacement sequence shown.
  for (const auto& c : std::vector<Case>{{"/a/PHOTO.JPG", "jpg"},
                                         {"archive.tar.GZ", "gz"},
                                         {"/a/.gitignore", ""},
                                         {"/a/Makefile", ""},
                                         {"/a/name.", ""},
                                         {"/a.d/file", ""},
                                         {"/a/b.txt/", "txt"},
                                         {"..", ""},
                                         {"", ""},
                                         {"/a/Été.ÉTÉ", "été"},
                                         {"/a/x.\xff", "\xef\xbf\xbd"},
                                         {"/a/..hidden.Md", "md"}})
    EXPECT_EQ(extension_of(c.path), c.ext) << c.path;
}

TEST_F(ScannerTest, TrimLargeKeepsTheLargestInOrder) {
  std::vector<LargeFile> list;
  // 7919 shares no factor with 60000, so (i*7919) % 60000 visits every value from 0 to 59999 once.
  // Keeping the 50000 largest leaves 59999 down to 10000, sorted in descending order.
  for (std::uint64_t i = 0; i < 60000; ++i) list.push_back({"f" + std::to_string(i), (i * 7919) % 60000, 0, 0, ""});
  filesystem_scanner::trim_large(list);
  ASSERT_EQ(list.size(), 50000u);
  EXPECT_EQ(list.front().allocated, 59999u);
  EXPECT_EQ(list.back().allocated, 10000u);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.allocated > b.allocated; }));
}

// The fixture: plain, hidden and extension-less files, a sparse file, files at and just below the
// large-file threshold, a hard link, links that loop, and a folder only root may list.
struct Fixture {
  // The fixture's files, links and folders are created by the constructor below.
  Tree t;
  std::uint64_t sparse_bytes = 0;
  Fixture() {
    t.file("a.txt", 100);
    t.file("PHOTO.JPG", 3000);
    t.file(".gitignore", 10);
    t.file("Makefile", 20);
    t.sparse("sparse.img", 50 * MiB, 4096);
    t.reserved("exact.bin", 10485760);
    t.reserved("under.bin", 10485759);
    t.file("linked.dat", 500);
    fs::create_directories(t.root() / "sub/inner");
    fs::create_hard_link(t.root() / "linked.dat", t.root() / "sub/again.dat");
    t.file("sub/inner/note.md", 7);
    // "loop" points back to its own folder, and l1 and l2 point at each other. A walk that
    // followed links would never end.
    fs::create_symlink(".", t.root() / "loop");
    fs::create_symlink("l2", t.root() / "l1");
    fs::create_symlink("l1", t.root() / "l2");
    t.file("locked/secret.txt", 1000);
    // Mode 0700 leaves the folder to its owner, so user 65534 cannot list it.
    fs::permissions(t.root() / "locked", fs::perms(0700));
    // Measured after creation because the blocks a sparse file keeps depend on the file system.
    sparse_bytes = blocks_of(t.root() / "sparse.img");
  }
  std::uint64_t own(const char* rel) const { return length_of(t.root() / rel); }
};

TEST_F(ScannerTest, ExactTotalsOfAMixedTreeAsAnUnprivilegedUser) {
  Fixture fx;
  const fs::path& r = fx.t.root();
  // A file system that allocates the whole 50 MiB would make the sparse checks meaningless, so the
  // test stops there.
  ASSERT_LT(fx.sparse_bytes, 50 * MiB) << "this file system keeps no sparse files";
  Json got = scan_as_nobody(r, {r / "sub", r / "sub/inner", r / "locked"});
  if (got.is_null()) GTEST_SKIP() << "cannot run a child as user 65534 here";
  ASSERT_FALSE(got.contains("error")) << got.dump();

  // Twelve files: the eight real ones, the three links with the lengths of "." (1), "l2" (2) and
  // "l1" (2), and note.md (7). The hard link again.dat adds nothing, and secret.txt is never seen.
  const std::uint64_t files_logical = 100 + 3000 + 10 + 20 + 50 * MiB + 10485760 + 10485759 + 500 + 1 + 2 + 2 + 7;
  const std::uint64_t files_allocated =
      100 + 3000 + 10 + 20 + fx.sparse_bytes + 10485760 + 10485759 + 500 + 1 + 2 + 2 + 7;
  // Folder lengths go into the allocated total only, never into the logical one.
  const std::uint64_t folders_own = fx.own(".") + fx.own("sub") + fx.own("sub/inner") + fx.own("locked");
  // The hard link counts once; the three links count as files with their own length; the
  // locked folder is one folder and one denied entry.
  EXPECT_EQ(got["root"], to_json(DirStats{files_allocated + folders_own, files_logical, 12, 3, 1, 0}));
  // sub holds one folder, inner, and one counted file, note.md. The hard link inside it adds no
  // bytes here, because its 500 bytes were already counted for linked.dat.
  EXPECT_EQ(got["folders"][0], to_json(DirStats{fx.own("sub") + fx.own("sub/inner") + 7, 7, 1, 1, 0, 0}));
  EXPECT_EQ(got["folders"][1], to_json(DirStats{fx.own("sub/inner") + 7, 7, 1, 0, 0, 0}));
  // The locked folder counts only its own length and one denied entry. A folder is not counted
  // among its own dirs.
  EXPECT_EQ(got["folders"][2], to_json(DirStats{fx.own("locked"), 0, 0, 0, 1, 0}));

  // Exactly 10 MiB is large, one byte less is not, nor a sparse file of 50 MiB.
  ASSERT_EQ(got["large"].size(), 1u);
  EXPECT_EQ(got["large"][0]["path"], (r / "exact.bin").string());
  EXPECT_EQ(got["large"][0]["allocated"], 10485760u);
  EXPECT_EQ(got["large"][0]["extension"], "bin");
  EXPECT_EQ(got["summary"]["largeFiles"], 1u);

  Json ext = Json::object();
  for (const auto& e : got["summary"]["extensions"]) ext[e["extension"].get<std::string>()] = e;
  // Extension totals use the allocated size. The empty extension gathers .gitignore, Makefile and
  // the three links: 5 files, 35 bytes.
  EXPECT_EQ(ext["bin"], to_json(ExtensionStat{"bin", 2, 10485760 + 10485759}));
  EXPECT_EQ(ext["jpg"], to_json(ExtensionStat{"jpg", 1, 3000}));
  EXPECT_EQ(ext[""], to_json(ExtensionStat{"", 5, 10 + 20 + 1 + 2 + 2}));
  EXPECT_EQ(ext["img"], to_json(ExtensionStat{"img", 1, fx.sparse_bytes}));
  EXPECT_EQ(ext["md"]["files"], 1u);
  // The seven extensions are bin, jpg, txt, img, dat, md and the empty one. bin comes first as the
  // largest, ahead of the sparse img.
  EXPECT_EQ(got["summary"]["extensions"].size(), 7u);
  EXPECT_EQ(got["summary"]["extensions"][0]["extension"], "bin");
}

TEST_F(ScannerTest, TotalsDoNotDependOnTheThreadCount) {
  Fixture fx;
  ScanIndex one = scan_ok(fx.t.root(), 1);
  ScanIndex eight = scan_ok(fx.t.root(), 8);
  EXPECT_EQ(one.rootStats, eight.rootStats);
  EXPECT_EQ(one.extensions, eight.extensions);
  EXPECT_EQ(one.largeFiles, eight.largeFiles);
  // The four folders are the root, sub, sub/inner and locked. Run as the owner, locked is listable
  // here.
  ASSERT_EQ(one.folders().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(one.folders()[i].stats, eight.folders()[i].stats);
  EXPECT_EQ(one.dir_stats(fx.t.root()), one.rootStats);
}

TEST_F(ScannerTest, AMountPointIsListedButNotEntered) {
  Tree t;
  t.file("a/one.txt", 10);
  fs::create_directories(t.root() / "a/mnt");
  // Mounting needs privileges, so the test is skipped where the mount call fails.
  if (::mount("zembrol-test", (t.root() / "a/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  t.file("a/mnt/inside.txt", 5000);
  const std::uint64_t mount_length = length_of(t.root() / "a/mnt");
  // The tmpfs is detached right after the scan, before any assertion can stop the test.
  ScanIndex index = scan_ok(t.root());
  ::umount2((t.root() / "a/mnt").c_str(), MNT_DETACH);

  // Inside "a", the mount point is counted as a file of its own length. Its 5000-byte content is
  // never added, and "a" has no subfolders.
  EXPECT_EQ(index.dir_stats(t.root() / "a"), (DirStats{length_of(t.root() / "a") + 10 + mount_length,
                                                        10 + mount_length, 2, 0, 0, 0}));
  // The mount point has no folder record, and the root's single folder is "a".
  EXPECT_FALSE(index.dir_stats(t.root() / "a/mnt"));
  EXPECT_EQ(index.rootStats.dirs, 1u);
}

TEST_F(ScannerTest, ATenThousandLevelChainIsWalkedWithoutRecursion) {
  Tree t;
  constexpr int depth = 10000;
  // Built and removed through descriptors: the full path is far longer than PATH_MAX.
  int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    // Each level holds one file "f" and one folder "d", for 10000 of each below the root.
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int f = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(f, "x", 1), 1);
    ::close(f);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);

  ScanIndex index = scan_ok(t.root(), 8);
  EXPECT_EQ(index.rootStats.dirs, static_cast<std::uint64_t>(depth));
  EXPECT_EQ(index.rootStats.files, static_cast<std::uint64_t>(depth));
  EXPECT_EQ(index.rootStats.denied, 0u);
  // One record per level plus one for the root.
  EXPECT_EQ(index.folders().size(), static_cast<std::size_t>(depth) + 1);
  std::string deepest = t.root().string();
  for (int i = 0; i < depth; ++i) deepest += "/d";
  Tree empty;
  // The deepest folder is empty, so its totals equal those of a freshly made empty folder.
  EXPECT_EQ(index.dir_stats(deepest), (DirStats{length_of(empty.root()), 0, 0, 0, 0, 0}));

  // Down to the bottom, then up through "..", removing each level on the way.
  fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  // rmdir needs an empty folder. Each "d" is removed from its parent only after the previous pass
  // emptied the level below.
  for (int i = 0; i < depth; ++i) {
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
    ASSERT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
    ::unlinkat(fd, "f", 0);
  }
  ::close(fd);
}

TEST_F(ScannerTest, TheRootIsRefusedWithItsOwnTexts) {
  Tree t;
  t.file("plain.txt", 1);
  fs::create_directories(t.root() / "dir");
  fs::create_symlink(t.root() / "dir", t.root() / "link");
  struct Case {
    fs::path root;
    std::string en;
    std::string fr;
  };
  const std::string missing = (t.root() / "missing").string();
  // A missing path, a plain file and a link to a folder are each refused before any walk. Each
  // refusal has a text in English and in French.
  for (const auto& c : std::vector<Case>{
           {t.root() / "missing", missing + " : No such file or directory (os error 2)",
            missing + " : Aucun fichier ou dossier de ce nom (erreur système 2)"},
           {t.root() / "plain.txt", "This path is not a folder.", "Ce chemin n'est pas un dossier."},
           {t.root() / "link", "This path is a symbolic link: choose its real destination.",
            "Ce chemin est un lien symbolique : choisissez sa destination réelle."}}) {
    for (bool en : {true, false}) {
      // The language is switched between calls, and the refusal text follows the language in force
      // at the time of the call.
      i18n::set(en ? "en" : "fr");
      auto r = scan(c.root, Cancel::never(), [](const Progress&) {});
      ASSERT_FALSE(r) << c.root;
      EXPECT_EQ(r.error(), en ? c.en : c.fr);
    }
  }

  i18n::set("en");
  fs::create_directories(t.root() / "private");
  fs::permissions(t.root() / "private", fs::perms(0700));
  // A root the unprivileged user cannot list is refused with the access message, rather than
  // scanned as empty.
  Json got = scan_as_nobody(t.root() / "private", {});
  if (got.is_null()) GTEST_SKIP() << "cannot run a child as user 65534 here";
  EXPECT_EQ(got["error"], "Access denied to " + (t.root() / "private").string() +
                              " (Permission denied (os error 13)). Right-click the folder › Properties › Security to "
                              "give your account read access, or run Zembrol as administrator.");
}

TEST_F(ScannerTest, AnEmptyRootHasOnlyItsOwnSize) {
  Tree t;
  ScanIndex index = scan_ok(t.root());
  // An empty root still carries its own folder length as allocated size, and all counts are zero.
  EXPECT_EQ(index.rootStats, (DirStats{length_of(t.root()), 0, 0, 0, 0, 0}));
  EXPECT_TRUE(index.extensions.empty());
  EXPECT_TRUE(index.largeFiles.empty());
  EXPECT_EQ(index.root, t.root());
}

TEST_F(ScannerTest, OnlyTheFortyLargestExtensionsStay) {
  Tree t;
  // The sizes run from 100 to 144 bytes, one extension each. The 40 largest, e44 (144) down to e5
  // (105), stay, and e0 to e4 are dropped.
  for (int i = 0; i < 45; ++i) t.file("f" + std::to_string(i) + ".e" + std::to_string(i), 100 + i);
  ScanIndex index = scan_ok(t.root());
  ASSERT_EQ(index.extensions.size(), 40u);
  EXPECT_EQ(index.extensions.front(), (ExtensionStat{"e44", 1, 144}));
  EXPECT_EQ(index.extensions.back(), (ExtensionStat{"e5", 1, 105}));
}

// Many small folders, so that a walk takes long enough to be cancelled while it runs.
void wide_tree(const fs::path& root, int folders) {
  // i % 40 spreads the folders over 40 groups: with 2000 folders, each group holds 50.
  for (int i = 0; i < folders; ++i) {
    fs::path d = root / ("g" + std::to_string(i % 40)) / ("h" + std::to_string(i));
    fs::create_directories(d);
    std::ofstream(d / "x.txt") << "x";
  }
}

TEST_F(ScannerTest, ACancelledScanGivesNothing) {
  Tree t;
  wide_tree(t.root(), 2000);
  Slot slot;
  Cancel cancel = slot.start(7);
  int calls = 0;
  // Cancelling from inside the first progress report shows that no later report comes and that no
  // index is returned. Only a value without an index comes back, not an error.
  auto r = scan(t.root(), cancel, [&](const Progress&) {
    // The first report comes at once, while the walk runs.
    if (++calls == 1) slot.cancel();
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------------------------
// The commands, end to end.

std::string start_line(const fs::path& root, std::uint64_t id) {
  // Builds one start_tree_scan command line for the invoke tool from a root and a scan id.
  Json args = Json::object();
  args["root"] = root.string();
  args["scanId"] = id;
  Json line = Json::object();
  line["cmd"] = "start_tree_scan";
  line["args"] = args;
  return line.dump();
}

TEST_F(ScannerTest, TreeScanCommandReportsProgressDoneAndKeepsTheIndex) {
  testing::TempHome home;
  Tree t;
  t.file("a/b.txt", 10);
  t.file("c.MD", 20);
  auto out = testing::invoke({R"({"cmd":"tree_summary"})", start_line(t.root(), 5)});
  // Before any scan, tree_summary answers with null, and start_tree_scan answers at once with null
  // while the scan reports through events.
  EXPECT_EQ(out.reply("tree_summary")["ok"], nullptr);
  EXPECT_EQ(out.reply("start_tree_scan")["ok"], nullptr);
  auto events = out.events("tree-scan");
  ASSERT_GE(events.size(), 2u);
  const Json& first = events.front()["payload"];
  EXPECT_EQ(first["kind"], "progress");
  EXPECT_EQ(first["scanId"], 5u);
  // Only the leading bytes are compared, to check that "allocated" is the first key of the
  // progress object.
  EXPECT_EQ(first["progress"].dump().substr(0, 13), "{\"allocated\":");
  const Json& done = events.back()["payload"];
  ASSERT_EQ(done["kind"], "done") << done.dump();
  EXPECT_EQ(done["scanId"], 5u);
  const Json& s = done["summary"];
  // Inside the event the summary's keys stand in byte order.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"durationMs", "extensions", "finishedUnix", "largeFiles", "root", "stats"}));
  EXPECT_EQ(s["root"], t.root().string());
  EXPECT_EQ(s["stats"]["files"], 2u);
  EXPECT_EQ(s["stats"]["dirs"], 1u);
  EXPECT_EQ(s["stats"].dump().substr(0, 13), "{\"allocated\":");

  // A finished scan is saved to index.bin in the data folder, and the later commands read it from
  // there.
  auto index = ScanIndex::load(home.data_folder() / "index.bin");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->rootStats.files, 2u);
  EXPECT_EQ(index->dir_stats(t.root() / "a")->logical, 10u);

  // The journal holds one line for this scan, with the same totals and duration as the summary in
  // the done event.
  auto journal = parse_json(testing::read_text(home.data_folder() / "history.jsonl"));
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ((*journal)["kind"], "scan");
  EXPECT_EQ((*journal)["root"], t.root().string());
  EXPECT_EQ((*journal)["files"], 2u);
  EXPECT_EQ((*journal)["dirs"], 1u);
  EXPECT_EQ((*journal)["denied"], 0u);
  EXPECT_EQ((*journal)["allocated"], s["stats"]["allocated"]);
  EXPECT_EQ((*journal)["durationMs"], s["durationMs"]);
  EXPECT_TRUE(journal->contains("id") && journal->contains("dateUnix"));
  EXPECT_TRUE(fs::exists(home.data_folder() / "disk-history.jsonl"));
}

TEST_F(ScannerTest, TreeScanCommandReportsRootErrors) {
  testing::TempHome home;
  auto out = testing::invoke({R"({"cmd":"set_language","args":{"choice":"en"}})",
                              start_line(home.path() / "nowhere", 3)});
  auto events = out.events("tree-scan");
  ASSERT_EQ(events.size(), 1u);
  // The whole payload is compared as text, so the key order kind, message, scanId is part of the
  // check.
  EXPECT_EQ(events[0]["payload"].dump(), "{\"kind\":\"error\",\"message\":\"" + (home.path() / "nowhere").string() +
                                             " : No such file or directory (os error 2)\",\"scanId\":3}");
  // A refused root writes no index.
  EXPECT_FALSE(fs::exists(home.data_folder() / "index.bin"));
}

TEST_F(ScannerTest, CancelAndSupersedeLeaveNoTrace) {
  testing::TempHome home;
  Tree big, small;
  wide_tree(big.root(), 6000);
  small.file("only.txt", 1);

  // A cancelled scan may have reported progress, but it writes no index and no journal line.
  auto cancelled = testing::invoke({start_line(big.root(), 1), R"({"cmd":"cancel_tree_scan"})"});
  for (const auto& e : cancelled.events("tree-scan")) EXPECT_EQ(e["payload"]["kind"], "progress") << e.dump();
  EXPECT_FALSE(fs::exists(home.data_folder() / "index.bin"));
  EXPECT_FALSE(fs::exists(home.data_folder() / "history.jsonl"));

  auto superseded = testing::invoke({start_line(big.root(), 1), start_line(small.root(), 2)});
  for (const auto& e : superseded.events("tree-scan")) {
    // The first scan may have reported its start before the second one took the slot.
    if (e["payload"]["scanId"] == 1u) {
      EXPECT_EQ(e["payload"]["kind"], "progress") << e.dump();
    }
  }
  auto events = superseded.events("tree-scan");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["kind"], "done");
  EXPECT_EQ(events.back()["payload"]["scanId"], 2u);
  auto index = ScanIndex::load(home.data_folder() / "index.bin");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->root, small.root());
  std::string journal = testing::read_text(home.data_folder() / "history.jsonl");
  // Only the second scan is journalled, as one line.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1);
}

}  // namespace
}  // namespace zembrol
