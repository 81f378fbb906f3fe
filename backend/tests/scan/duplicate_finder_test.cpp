/*
 * Tests the duplicate finder as a whole and in its parts. The whole-file and quick hashes are
 * checked against the b3sum program. Other tests cover the walk and what it skips, the keep score
 * that picks which copy stays, group building, the 2000-group limit, cancellation, and the JSON
 * events of the start_duplicates command. The Job helper runs duplicate_finder::run and stores
 * every emitted event, and an extra callback can react while the job runs, for example by
 * cancelling or changing a file at a given phase. Each fixture test gets a fresh home with a scan
 * folder, Linux roots and English messages, so phase names compare as written.
 */
#include "scan/duplicate_finder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using duplicate_finder::DupEvent;
using duplicate_finder::Finished;
using duplicate_finder::Progress;

// Produces fixed pseudo-random content: equal n and seed always give equal bytes, so copies are
// easy to make and different seeds give differing files.
std::string bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Creates the parent folders first, so nested test paths need no setup.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Sets the access and modification times to t and fails the current test if the call fails.
void set_mtime(const fs::path& p, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Writes lower-case hex, two digits per byte, the form b3sum prints.
std::string hex(const duplicate_finder::Digest& d) {
  std::string out;
  char buf[3];
  for (auto b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Runs the external b3sum on the quoted path and returns its first output line without the line
// end. It returns an empty string when the pipe cannot be opened.
std::string b3sum(const fs::path& p) {
  std::string cmd = "b3sum --no-names '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return "";
  char buf[128] = {};
  std::string out = std::fgets(buf, sizeof buf, f) ? buf : "";
  ::pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Runs the whole job and keeps every event it emits.
struct Job {
  // Holds the events in the order they were emitted.
  std::vector<DupEvent> events;
  std::mutex lock;

  // Each event is appended under the lock. The extra callback runs after the lock is released, so
  // it can cancel the job or touch files while the job goes on.
  void run(const fs::path& root, std::uint64_t min_size, const Roots& roots, const Cancel& cancel,
           const std::function<void(const DupEvent&)>& also = {}) {
    duplicate_finder::run(root, min_size, cancel, roots, [&](const DupEvent& e) {
      {
        std::lock_guard l(lock);
        events.push_back(e);
      }
      if (also) also(e);
    });
  }
  // Returns the first Finished event, or null when the job ended without one, as happens after a
  // cancel.
  const Finished* done() const {
    for (const auto& e : events)
      if (auto f = std::get_if<Finished>(&e)) return f;
    return nullptr;
  }
  // Gives one entry per Progress event, so a phase repeats once for each report of it.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (auto p = std::get_if<Progress>(&e)) out.push_back(p->phase);
    return out;
  }
  // The total of the "Full checksums" stage: the bytes left after the quick comparison.
  std::uint64_t full_total() const {
    // Returns the total of the first such event. ~0ull marks that none was emitted, which differs
    // from a real total of 0.
    for (const auto& e : events)
      if (auto p = std::get_if<Progress>(&e); p && p->phase == "Full checksums") return p->total;
    return ~0ull;
  }
};

// Turns the groups into sets of path sets, so comparisons ignore the order of groups and of their
// files.
std::set<std::set<std::string>> sets_of(const Finished& f) {
  std::set<std::set<std::string>> out;
  for (const auto& g : f.groups) {
    std::set<std::string> s;
    for (const auto& e : g.files) s.insert(e.path);
    out.insert(s);
  }
  return out;
}

class DuplicateFinder : public ::testing::Test {
 protected:
  // The scanned folder is "scan" under a fresh home, and the roots are laid out for Linux on that
  // home.
  void SetUp() override {
    i18n::set("en");
    root = home.path() / "scan";
    fs::create_directories(root);
    roots = Roots::for_os(home.path(), platform::Os::Linux);
  }
  void TearDown() override { i18n::set("fr"); }

  testing::TempHome home;
  fs::path root;
  Roots roots;
};

TEST_F(DuplicateFinder, HashesAgreeWithB3sumAcrossBlockAndStageBoundaries) {
  // The sizes straddle the 64 KiB block (65535 to 65537) and the 128 KiB quick threshold (131072,
  // 131073). They also include larger multi-block files, plus 0 and 1.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                           std::size_t{131072}, std::size_t{131073}, std::size_t{1048576}, std::size_t{3 * 1048576 + 7}}) {
    SCOPED_TRACE(size);
    // Seeding with the size gives each file its own content.
    auto content = bytes(size, static_cast<unsigned>(size));
    auto file = root / ("f" + std::to_string(size));
    write_file(file, content);
    std::atomic<std::uint64_t> counter{0};
    auto full = duplicate_finder::full_hash(file, Cancel::never(), counter);
    ASSERT_TRUE(full);
    EXPECT_EQ(hex(*full), b3sum(file));
    // The counter must end at exactly the file length: each byte read is counted once.
    EXPECT_EQ(counter.load(), size);

    // The quick comparison hashes the head, and the tail only above 128 KiB.
    std::string quick_input = content.substr(0, std::min<std::size_t>(size, 65536));
    // For example, a 131073-byte file gives bytes 0 to 65535 plus 65537 to 131072, so byte 65536
    // is never read. At exactly 131072 bytes only the first 64 KiB are hashed.
    if (size > 131072) quick_input += content.substr(size - 65536);
    auto expect_file = root / ("q" + std::to_string(size));
    write_file(expect_file, quick_input);
    // The second argument is the size the walk recorded, which quick_hash expects the file still
    // to have.
    auto quick = duplicate_finder::quick_hash(file, size);
    ASSERT_TRUE(quick);
    EXPECT_EQ(hex(*quick), b3sum(expect_file));
  }
  // A file shorter than the walk said cannot be compared.
  auto short_file = root / "short";
  write_file(short_file, "abc");
  EXPECT_FALSE(duplicate_finder::quick_hash(short_file, 10));
  EXPECT_FALSE(duplicate_finder::quick_hash(root / "missing", 10));
  // A file swapped for a pipe since the walk must not block the job waiting for a writer.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(duplicate_finder::quick_hash(root / "pipe", 10));
}

TEST_F(DuplicateFinder, QuickComparisonReadsFirstAndLast64KiBOnlyAbove128KiB) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t flipped;       // the byte that differs between the two files
    std::uint64_t full_total;  // bytes left for the full checksums
  };
  // The totals follow that reading rule. When the quick hash covers the flipped byte, the two
  // files part there and nothing is left for full checksums. Otherwise both files go on whole, so
  // the total is twice the size.
  const Case cases[] = {
      {"exactly 128 KiB, differing in the second half: only the full hash tells", 131072, 100000, 2 * 131072},
      {"128 KiB + 1, differing in the last byte: the quick hash tells", 131073, 131072, 0},
      {"128 KiB + 1, differing in the one byte neither block reads", 131073, 65536, 2 * 131073},
      {"64 KiB, differing in the last byte: the quick hash tells", 65536, 65535, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the root between cases keeps earlier files out of the walk.
    fs::remove_all(root);
    auto a = bytes(c.size, 7);
    auto b = a;
    b[c.flipped] = static_cast<char>(b[c.flipped] ^ 0x5A);
    write_file(root / "a.bin", a);
    write_file(root / "b.bin", b);
    Job job;
    job.run(root, 1, roots, Cancel::never());
    ASSERT_TRUE(job.done());
    EXPECT_TRUE(job.done()->groups.empty());
    EXPECT_EQ(job.full_total(), c.full_total);
  }
}

TEST_F(DuplicateFinder, FindsSetsAndCountsHardLinksOnce) {
  auto content = bytes(200000, 1);
  write_file(root / "a/one.bin", content);
  write_file(root / "b/two.bin", content);
  write_file(root / "c/three.bin", content);
  write_file(root / "lonely.bin", bytes(200000, 2));
  write_file(root / "small1", "same");
  write_file(root / "small2", "same");
  write_file(root / "empty1", "");
  write_file(root / "empty2", "");
  // A file and its hard link are one file: never a set by themselves.
  write_file(root / "linked.bin", bytes(5000, 3));
  fs::create_directories(root / "d");
  fs::create_hard_link(root / "linked.bin", root / "d/linked-again.bin");

  // A minimum size of 0 still leaves empty files out.
  Job job;
  job.run(root, 0, roots, Cancel::never());
  ASSERT_TRUE(job.done());
  const auto& f = *job.done();
  // 7 = the three copies, lonely.bin, the two small files, and one for the linked pair.
  EXPECT_EQ(f.files_compared, 7u);  // empty files are never considered; the link counts once
  EXPECT_EQ(sets_of(f), (std::set<std::set<std::string>>{
                            {(root / "a/one.bin").string(), (root / "b/two.bin").string(), (root / "c/three.bin").string()},
                            {(root / "small1").string(), (root / "small2").string()}}));
  ASSERT_EQ(f.groups.size(), 2u);
  EXPECT_EQ(f.groups[0].size, 200000u);  // largest waste first
  // Waste counts every copy beyond the kept one: 2 × 200000. The 4 bytes of the second "same" file
  // bring the total to 400004.
  EXPECT_EQ(f.groups[0].wasted, 400000u);
  EXPECT_EQ(f.wasted_bytes, 400004u);
  EXPECT_FALSE(f.truncated);
  std::atomic<std::uint64_t> n{0};
  auto h = duplicate_finder::full_hash(root / "a/one.bin", Cancel::never(), n);
  // The group hash is the first 16 hex digits of the full hash.
  EXPECT_EQ(f.groups[0].hash, hex(*h).substr(0, 16));

  // A third path to the linked file's content makes a set of two distinct files.
  write_file(root / "e/copy.bin", bytes(5000, 3));
  Job again;
  again.run(root, 0, roots, Cancel::never());
  ASSERT_TRUE(again.done());
  bool found = false;
  for (const auto& g : again.done()->groups)
    if (g.size == 5000) {
      found = true;
      EXPECT_EQ(g.files.size(), 2u);
    }
  EXPECT_TRUE(found);
}

// Files of up to 128 KiB are read whole once, for both keys: what was read must still be the
// whole file, or the full checksum has to read it again.
TEST_F(DuplicateFinder, AFileThatChangedLengthAfterTheWalkIsNotTakenForACopy) {
  struct Case {
    const char* name;
    std::size_t size;
    bool grow;  // else shrink by one byte
  };
  const Case cases[] = {
      {"within the first block, grown", 1000, true},
      {"past the first block, grown", 100000, true},
      {"exactly 128 KiB, grown", 131072, true},
      {"past the first block, shrunk", 100000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    auto content = bytes(c.size, 21);
    write_file(root / "a", content);
    write_file(root / "b", content);
    write_file(root / "c", content);
    Job job;
    // The callback fires on each "Quick comparison" report, after the walk has recorded b's
    // length. b must then drop out while a and c stay a set.
    job.run(root, 1, roots, Cancel::never(), [&](const DupEvent& e) {
      auto p = std::get_if<Progress>(&e);
      if (!p || p->phase != "Quick comparison") return;
      // Growing appends one more byte at every such report; shrinking sets the length to one byte
      // under the original each time.
      if (c.grow) std::ofstream(root / "b", std::ios::binary | std::ios::app) << "x";
      else fs::resize_file(root / "b", c.size - 1);
    });
    ASSERT_TRUE(job.done());
    EXPECT_EQ(sets_of(*job.done()), (std::set<std::set<std::string>>{{(root / "a").string(), (root / "c").string()}}));
  }
}

TEST_F(DuplicateFinder, WalksDeepAndWideTrees) {
  auto content = bytes(2048, 31);
  fs::path deep = root;
  // Builds 150 nested levels whose names cycle through d0 to d9.
  for (int i = 0; i < 150; ++i) deep /= "d" + std::to_string(i % 10);
  write_file(deep / "bottom", content);
  write_file(root / "top", content);
  // These are 300 folders of one 64-byte file each. The seeds repeat every 150, so each content
  // appears twice: 150 sets, plus the bottom/top pair, gives 151 sets over 302 files.
  for (int i = 0; i < 300; ++i) write_file(root / "wide" / ("w" + std::to_string(i)) / "f", bytes(64, 1000 + i % 150));
  Job job;
  job.run(root, 1, roots, Cancel::never());
  ASSERT_TRUE(job.done());
  EXPECT_EQ(job.done()->files_compared, 302u);
  auto sets = sets_of(*job.done());
  EXPECT_EQ(sets.size(), 151u);
  EXPECT_TRUE(sets.count({(deep / "bottom").string(), (root / "top").string()}));
}

TEST_F(DuplicateFinder, SkipsToolFoldersBundlesAndLinks) {
  auto content = bytes(3000, 9);
  write_file(root / "keep/a", content);
  write_file(root / "Build/b", content);           // only the exact lower-case name is skipped
  write_file(root / "build/c", content);
  // node_modules, the .photoslibrary bundle and a .git folder at any depth are not entered. The
  // linked folder and the linked file are not followed, so outside/g and a second path to keep/a
  // do not count.
  write_file(root / "node_modules/d", content);
  write_file(root / "Photos.photoslibrary/e", content);
  write_file(root / "deep/x/.git/f", content);
  fs::create_directories(root / "elsewhere");
  write_file(home.path() / "outside/g", content);
  fs::create_directory_symlink(home.path() / "outside", root / "linked-folder");
  fs::create_symlink(root / "keep/a", root / "linked-file");

  Job job;
  job.run(root, 1, roots, Cancel::never());
  ASSERT_TRUE(job.done());
  EXPECT_EQ(job.done()->files_compared, 2u);
  EXPECT_EQ(sets_of(*job.done()),
            (std::set<std::set<std::string>>{{(root / "keep/a").string(), (root / "Build/b").string()}}));
}

TEST_F(DuplicateFinder, KeepScoreTable) {
  const auto& h = home.path();
  struct Case {
    fs::path path;
    std::uint32_t score;
  };
  // The table shows these points: 3 for a copy marker in the file name or in any folder name,
  // counted once even when two appear; 4 inside Downloads; 2 inside Desktop; 8 inside the cache
  // folder. A folder scores only when the path is really beneath it. For example,
  // ".cache/Downloads/x (2) copy.bin" scores 8 + 3 = 11.
  const Case cases[] = {
      {h / "Documents/report.pdf", 0},
      {h / "Documents/report (1).pdf", 3},
      {h / "Downloads/report.pdf", 4},
      {h / "Desktop/report.pdf", 2},
      {h / ".cache/thumbs/report.pdf", 8},
      {h / "Downloads2/report.pdf", 0},  // a sibling that merely begins with the same letters
      {h / "Old Copy/report.pdf", 3},    // a folder name counts as much as the file name
      {h / "Documents/photo 2.jpg", 3},
      {h / "Documents/COPIE.txt", 3},
      {h / ".cache/Downloads/x (2) copy.bin", 11},
  };
  for (const auto& c : cases) EXPECT_EQ(duplicate_finder::keep_score(c.path, roots), c.score) << c.path;
  // The most a path can collect: the cache folder inside Downloads inside Desktop is impossible on
  // the default layout, so the maximum is checked with folders moved there.
  Roots moved = roots;
  // With the folders moved below .cache, one path collects the cache, Downloads, Desktop and copy
  // points: 8 + 4 + 2 + 3 = 17.
  moved.user_dirs = {h / ".cache/dl", h / ".cache/dl/desk", h / "Documents"};
  EXPECT_EQ(duplicate_finder::keep_score(h / ".cache/dl/desk/a copy", moved), 17u);
}

TEST_F(DuplicateFinder, KeepsFewestPointsThenOldestThenShortestPath) {
  const auto& h = home.path();
  auto content = bytes(4096, 11);
  write_file(h / "Documents/report (1).pdf", content);
  write_file(h / "Downloads/report.pdf", content);
  Job job;
  job.run(h, 1, roots, Cancel::never());
  ASSERT_TRUE(job.done());
  ASSERT_EQ(job.done()->groups.size(), 1u);
  const auto& g = job.done()->groups[0];
  // "report (1)" in Documents scores 3, under Downloads' 4, so it is kept despite its copy marker,
  // and the kept file is listed first.
  EXPECT_EQ(g.keep, (h / "Documents/report (1).pdf").string());
  ASSERT_EQ(g.files.size(), 2u);
  EXPECT_EQ(g.files[0].path, g.keep);

  fs::remove_all(h / "Documents");
  fs::remove_all(h / "Downloads");
  write_file(h / "p/newer-but-short", content);
  write_file(h / "p/older-with-a-long-name", content);
  // When scores are equal the older file is kept however long its path is. When times are also
  // equal, the shorter path is kept.
  set_mtime(h / "p/newer-but-short", 2000000000);
  set_mtime(h / "p/older-with-a-long-name", 1000000000);
  write_file(h / "q/same-time-longer", bytes(8192, 12));
  write_file(h / "q/same-time", bytes(8192, 12));
  set_mtime(h / "q/same-time-longer", 1500000000);
  set_mtime(h / "q/same-time", 1500000000);
  Job second;
  second.run(h, 1, roots, Cancel::never());
  ASSERT_TRUE(second.done());
  std::set<std::string> kept;
  for (const auto& grp : second.done()->groups) kept.insert(grp.keep);
  EXPECT_EQ(kept, (std::set<std::string>{(h / "p/older-with-a-long-name").string(), (h / "q/same-time").string()}));
}

TEST_F(DuplicateFinder, AKeptFileThatChangedDropsItsGroup) {
  auto content = bytes(300000, 5);
  write_file(root / "a", content);
  write_file(root / "bb", content);
  set_mtime(root / "a", 1000000000);
  set_mtime(root / "bb", 1100000000);
  std::atomic<std::uint64_t> n{0};
  auto key = *duplicate_finder::full_hash(root / "a", Cancel::never(), n);
  duplicate_finder::Candidate a{(root / "a").string(), 300000, 300000, 1000000000};
  duplicate_finder::Candidate b{(root / "bb").string(), 300000, 300000, 1100000000};
  // The members are given as b then a; a is still kept, being older.
  std::vector<const duplicate_finder::Candidate*> members{&b, &a};

  // build_group rereads the member files and checks them against the key.
  auto g = duplicate_finder::build_group(members, key, roots, Cancel::never());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->keep, a.path);
  EXPECT_EQ(g->wasted, 300000u);

  auto changed = content;
  changed[150000] ^= 1;
  write_file(root / "a", changed);
  // Once the kept file no longer matches the key, no group is built.
  EXPECT_FALSE(duplicate_finder::build_group(members, key, roots, Cancel::never()));
  // A copy (not the kept file) that vanished is left out of `files` but the group stands.
  write_file(root / "a", content);
  fs::remove(root / "bb");
  // With a restored and bb gone, the group stands with one file, and the waste stays at 300000.
  g = duplicate_finder::build_group(members, key, roots, Cancel::never());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->files.size(), 1u);
  EXPECT_EQ(g->wasted, 300000u);
}

TEST_F(DuplicateFinder, GroupLimitKeepsTheLargest2000) {
  // 2001 sets go one over the limit. Exactly 2000 shows that reaching the limit alone does not set
  // truncated.
  for (int total : {2001, 2000}) {
    SCOPED_TRACE(total);
    fs::remove_all(root);
    for (int i = 0; i < total; ++i) {
      // Set i has size i + 1 and its own seed, so no two sets match. Its two files are spread over
      // 40 "d" and 40 "e" folders.
      auto content = bytes(static_cast<std::size_t>(i + 1), static_cast<unsigned>(i));
      write_file(root / ("d" + std::to_string(i % 40)) / ("a" + std::to_string(i)), content);
      write_file(root / ("e" + std::to_string(i % 40)) / ("b" + std::to_string(i)), content);
    }
    Job job;
    job.run(root, 1, roots, Cancel::never());
    ASSERT_TRUE(job.done());
    const auto& f = *job.done();
    EXPECT_EQ(f.groups.size(), 2000u);
    EXPECT_EQ(f.truncated, total == 2001);
    EXPECT_EQ(f.files_compared, static_cast<std::uint64_t>(2 * total));
    // Sizes 1..N, each set wasting its size once: the smallest set is the one left out.
    std::uint64_t kept_sum = 0;
    // For example, a total of 2001 keeps sizes 2 to 2001, and a total of 2000 keeps sizes 1 to
    // 2000.
    for (int s = total - 1999; s <= total; ++s) kept_sum += static_cast<std::uint64_t>(s);
    EXPECT_EQ(f.wasted_bytes, kept_sum);
  }
}

TEST_F(DuplicateFinder, CancelInEachStageEmitsNoDone) {
  // Four 3 MiB files give each stage enough work to be cut short.
  auto content = bytes(3 << 20, 4);
  for (int i = 0; i < 4; ++i) write_file(root / ("f" + std::to_string(i)), content);
  for (const char* stage : {"Finding files", "Quick comparison", "Full checksums"}) {
    SCOPED_TRACE(stage);
    Slot slot;
    auto cancel = slot.start(7);
    Job job;
    job.run(root, 1, roots, cancel, [&](const DupEvent& e) {
      // This cancels at the stage's first report. The job must emit no Finished event and reach no
      // later phase.
      if (auto p = std::get_if<Progress>(&e); p && p->phase == stage) slot.cancel();
    });
    EXPECT_FALSE(job.done());
    EXPECT_EQ(job.phases().back(), stage);
  }
  // A superseding start stops the old job just the same.
  Slot slot;
  auto old = slot.start(1);
  Job job;
  // Starting job 2 from the callback supersedes job 1's token, which stops the running job.
  job.run(root, 1, roots, old, [&](const DupEvent&) { slot.start(2); });
  EXPECT_FALSE(job.done());

  // The whole-file hash stops before its next block.
  Slot hashing;
  auto token = hashing.start(3);
  // The token is cancelled before the call, so full_hash returns nothing and counts 0 bytes.
  hashing.cancel();
  std::atomic<std::uint64_t> n{0};
  EXPECT_FALSE(duplicate_finder::full_hash(root / "f0", token, n));
  EXPECT_EQ(n.load(), 0u);
}

TEST_F(DuplicateFinder, EventsThroughTheCommandHaveTheirKeysInByteOrder) {
  auto content = bytes(70000, 8);
  write_file(root / "x/one", content);
  write_file(root / "y/two", content);
  // The language is set first so the phase names come out in English.
  auto out = testing::invoke({
      R"({"cmd":"set_language","args":{"choice":"en"}})",
      R"({"cmd":"start_duplicates","args":{"root":")" + root.string() + R"(","minSize":1,"scanId":5}})",
  });
  auto events = out.events("duplicates");
  ASSERT_GE(events.size(), 4u);
  auto keys = [](const Json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  };
  std::vector<std::string> phases;
  // Every event but the last is a progress payload with its keys in byte order; the phase list
  // records only changes of phase.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& p = events[i]["payload"];
    EXPECT_EQ(keys(p), (std::vector<std::string>{"done", "kind", "phase", "scanId", "total"}));
    EXPECT_EQ(p["scanId"], 5);
    if (phases.empty() || phases.back() != p["phase"]) phases.push_back(p["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Finding files", "Quick comparison", "Full checksums"}));
  const auto& done = events.back()["payload"];
  EXPECT_EQ(keys(done), (std::vector<std::string>{"filesCompared", "groups", "kind", "scanId", "truncated", "wastedBytes"}));
  EXPECT_EQ(done["kind"], "done");
  ASSERT_EQ(done["groups"].size(), 1u);
  const auto& g = done["groups"][0];
  EXPECT_EQ(keys(g), (std::vector<std::string>{"files", "hash", "keep", "size", "wasted"}));
  ASSERT_EQ(g["files"].size(), 2u);
  // Only the order of the entry keys is checked, not their names.
  auto entry_keys = keys(g["files"][0]);
  EXPECT_TRUE(std::is_sorted(entry_keys.begin(), entry_keys.end()));
  EXPECT_EQ(g["files"][0]["path"], g["keep"]);
}

TEST_F(DuplicateFinder, AMissingRootGivesThreePhasesAndAnEmptyDone) {
  Job job;
  // A missing root still passes through all three phases, reports nothing left for full checksums,
  // and ends with an empty Finished event.
  job.run(home.path() / "does-not-exist", 1048576, roots, Cancel::never());
  EXPECT_EQ(job.phases(), (std::vector<std::string>{"Finding files", "Quick comparison", "Full checksums"}));
  EXPECT_EQ(job.full_total(), 0u);
  ASSERT_TRUE(job.done());
  EXPECT_TRUE(job.done()->groups.empty());
  EXPECT_EQ(job.done()->wasted_bytes, 0u);
  EXPECT_EQ(job.done()->files_compared, 0u);
  EXPECT_FALSE(job.done()->truncated);
}

}  // namespace
}  // namespace zembrol
