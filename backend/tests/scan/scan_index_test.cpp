// The scan index in memory and its file index.bin: the exact bytes written, every refusal of the
// reader, the lookups, `forget`, the save through the shared state and the start-up restorer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "scan/filesystem_scanner.hpp"
#include "core/i18n.hpp"
#include "app/app_state.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;

// Little-endian encoding of a 64-bit value, e.g. 0x0102 gives bytes 02 01 followed by six zero
// bytes.
std::string le64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// One 64-byte record of eight words. Comparing with `sample`, the first two words are the folder's
// node key and the last six its `DirStats` fields.
std::string row(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e, std::uint64_t f,
                std::uint64_t g, std::uint64_t h) {
  return le64(a) + le64(b) + le64(c) + le64(d) + le64(e) + le64(f) + le64(g) + le64(h);
}

// File layout: the 6-byte "ZBIX1\n" preamble, the header length as an 8-byte little-endian value,
// the JSON header, then the raw records.
std::string file_bytes(const std::string& header, const std::string& rows) {
  return std::string("ZBIX1\n") + le64(header.size()) + header + rows;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// JSON header with fixed root stats 9..4 and the given record count; `extra` is spliced in just
// before the closing brace, and `version` and `root_dev` can be changed to test what the reader
// accepts.
std::string header_for(const std::string& root, std::uint64_t count, const std::string& extra = "",
                       std::uint64_t root_dev = 0, int version = 1) {
  return "{\"version\":" + std::to_string(version) + ",\"root\":\"" + root + "\",\"rootDev\":" +
         std::to_string(root_dev) +
         ",\"rootStats\":{\"allocated\":9,\"logical\":8,\"files\":7,\"dirs\":6,\"denied\":5,\"cloudOnly\":4},"
         "\"largeFiles\":[],\"extensions\":[],\"finishedUnix\":11,\"durationMs\":12,\"count\":" +
         std::to_string(count) + extra + "}";
}

// English while each test runs so the error texts can be compared, then French again, which other
// tests expect.
class ScanIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set("en"); }
  void TearDown() override { i18n::set("fr"); }

  testing::TempHome home;
  fs::path folder() const { return home.path() / "scanned"; }
  fs::path file() const { return home.path() / "data" / "index.bin"; }

  // Two folders passed out of key order ({0,5} before {0,3}) to show that saving sorts records by
  // key.
  ScanIndex sample() {
    fs::create_directories(folder());
    ScanIndex index;
    index.root = folder();
    index.rootStats = {10, 5, 2, 1, 0, 0};
    index.largeFiles = {{folder().string() + "/big", 20971520, 20971520, 1700000000, "iso"}};
    index.extensions = {{"iso", 1, 20971520}};
    index.finishedUnix = 1700000100;
    index.durationMs = 1234;
    index.set_folders({{{0, 5}, {1, 2, 3, 4, 5, 6}}, {{0, 3}, {7, 8, 9, 10, 11, 12}}});
    return index;
  }
};

// Compares the whole file byte for byte, so any change to field order, number formatting or record
// layout fails here. "count" is 2 because two folders are held.
TEST_F(ScanIndexTest, SaveWritesTheFileByteForByte) {
  ASSERT_TRUE(sample().save(file()));
  const std::string root = folder().string();
  const std::string header =
      "{\"version\":1,\"root\":\"" + root +
      "\",\"rootDev\":0,\"rootStats\":{\"allocated\":10,\"logical\":5,\"files\":2,\"dirs\":1,\"denied\":0,"
      "\"cloudOnly\":0},\"largeFiles\":[{\"path\":\"" + root +
      "/big\",\"allocated\":20971520,\"logical\":20971520,\"modifiedUnix\":1700000000,\"extension\":\"iso\"}],"
      "\"extensions\":[{\"extension\":\"iso\",\"files\":1,\"allocated\":20971520}],\"finishedUnix\":1700000100,"
      "\"durationMs\":1234,\"count\":2}";
  // Records in the map's order, which is by key.
  const std::string expected = file_bytes(header, row(0, 3, 7, 8, 9, 10, 11, 12) + row(0, 5, 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(testing::read_text(file()), expected);
  // No temporary file stays behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  // Only index.bin is left in the data folder after the save.
  EXPECT_EQ(entries, 1u);
}

TEST_F(ScanIndexTest, LoadGivesBackWhatWasSaved) {
  ScanIndex saved = sample();
  ASSERT_TRUE(saved.save(file()));
  auto loaded = ScanIndex::load(file());
  // `load` returns an expected-like value whose `error()` holds the failure text.
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->root, saved.root);
  EXPECT_EQ(loaded->rootStats, saved.rootStats);
  EXPECT_EQ(loaded->largeFiles, saved.largeFiles);
  EXPECT_EQ(loaded->extensions, saved.extensions);
  EXPECT_EQ(loaded->finishedUnix, 1700000100u);
  EXPECT_EQ(loaded->durationMs, 1234u);
  ASSERT_EQ(loaded->folders().size(), 2u);
  EXPECT_EQ(loaded->folders()[0].key, (platform::NodeId{0, 3}));
  EXPECT_EQ(loaded->folders()[1].stats, (DirStats{1, 2, 3, 4, 5, 6}));
}

// Each case fails a different check, in the order the reader makes them: preamble, header length,
// record count, JSON syntax, fields, root existence. Each is expected to get the first message
// that applies.
TEST_F(ScanIndexTest, LoadRefusesDamagedFilesInOrder) {
  fs::create_directories(folder());
  fs::create_directories(file().parent_path());
  const std::string root = folder().string();
  const std::string one = row(0, 1, 0, 0, 0, 0, 0, 0);
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"13 bytes", std::string("ZBIX1\n") + std::string(7, '\0'), "Unreadable index."},
      {"other preamble", std::string("ZBIX2\n") + le64(0), "Unreadable index."},
      {"no newline", std::string("ZBIX1\r") + le64(0), "Unreadable index."},
      {"header past the end", std::string("ZBIX1\n") + le64(100) + "{}", "Truncated index."},
      {"header length overflowing", std::string("ZBIX1\n") + le64(~0ull) + "{}", "Truncated index."},
      {"3 records announced, 4 given", file_bytes(header_for(root, 3), one + one + one + one), "Truncated index."},
      {"3 records announced, 2 given", file_bytes(header_for(root, 3), one + one), "Truncated index."},
      {"record count overflowing", file_bytes(header_for(root, 288230376151711745ull), one), "Truncated index."},
      {"not JSON", file_bytes("{nope", ""), ""},
      {"JSON then text", file_bytes("{} x", ""), ""},
      {"missing key", file_bytes("{\"version\":1,\"root\":\"" + root + "\"}", ""), "missing field `rootDev`"},
      {"key twice", file_bytes("{\"version\":1,\"version\":1}", ""), "duplicate field `version`"},
      {"wrong type", file_bytes(header_for(root, 0).replace(1, 11, "\"version\":\"1\""), ""),
       "invalid type: string \"1\", expected u32"},
      {"short array", file_bytes("[1,\"" + root + "\"]", ""), "invalid length 2, expected struct IndexHeader with 9 elements"},
      {"root gone", file_bytes(header_for(root + "/gone", 0), ""), "The scanned folder no longer exists."},
  };
  for (const auto& c : cases) {
    write_bytes(file(), c.bytes);
    auto r = ScanIndex::load(file());
    ASSERT_FALSE(r) << c.what;
    // Parse failures are only checked for the "parse error" part, since the rest of that message
    // depends on the JSON library.
    if (c.error.empty()) EXPECT_NE(r.error().find("parse error"), std::string::npos) << c.what << ": " << r.error();
    else EXPECT_EQ(r.error(), c.error) << c.what;
  }
  auto missing = ScanIndex::load(home.path() / "absent.bin");
  ASSERT_FALSE(missing);
  // A missing file reports the operating system's own error text.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  i18n::set("fr");
  write_bytes(file(), "ZBIX1\n");
  // Six bytes with no length field fail the preamble check, which gives the French text of
  // "Unreadable index.".
  EXPECT_EQ(ScanIndex::load(file()).error(), "Index illisible.");
  write_bytes(file(), file_bytes(header_for(root, 1), ""));
  EXPECT_EQ(ScanIndex::load(file()).error(), "Index tronqué.");
  write_bytes(file(), file_bytes(header_for(root + "/gone", 0), ""));
  EXPECT_EQ(ScanIndex::load(file()).error(), "La racine analysée n'existe plus.");
}

// Unknown keys, a higher version, trailing blanks and the array form are all accepted, and each
// must give the same stats and records.
TEST_F(ScanIndexTest, LoadAcceptsWhatTheFormatAllows) {
  fs::create_directories(folder());
  fs::create_directories(file().parent_path());
  const std::string root = folder().string();
  struct Case {
    const char* what;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"extra key", header_for(root, 2, ",\"later\":[1,2]")},
      {"version 2", header_for(root, 2, "", 0, 2)},
      {"blanks after the object", header_for(root, 2) + " \n\t "},
      {"header as an array", "[1,\"" + root + "\",0,[9,8,7,6,5,4],[],[],11,12,2]"},
  };
  for (const auto& c : cases) {
    // Two records with one key: the later one wins.
    write_bytes(file(), file_bytes(c.header, row(0, 42, 1, 1, 1, 1, 1, 1) + row(0, 42, 2, 2, 2, 2, 2, 2)));
    auto r = ScanIndex::load(file());
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->rootStats, (DirStats{9, 8, 7, 6, 5, 4})) << c.what;
    ASSERT_EQ(r->folders().size(), 1u) << c.what;
    EXPECT_EQ(r->folders()[0].stats.allocated, 2u) << c.what;
  }
  // A record keyed under the saved rootDev takes the first half the root has now.
  write_bytes(file(), file_bytes(header_for(root, 1, "", 77), row(77, 5, 3, 3, 3, 3, 3, 3)));
  auto moved = ScanIndex::load(file());
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->folders()[0].key, (platform::NodeId{platform::node_id(root).first, 5}));
}

// A failed save leaves the file from the earlier save untouched, byte for byte.
TEST_F(ScanIndexTest, SaveRefusesAMissingRootOrOneThatIsNotUtf8) {
  ScanIndex index = sample();
  ASSERT_TRUE(index.save(file()));
  const std::string before = testing::read_text(file());

  index.root = folder() / "gone";
  auto gone = index.save(file());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");

  // The bytes 0xFF 0xFE are not valid UTF-8, so the root cannot be written into the JSON header.
  index.root = folder() / "\xff\xfe";
  fs::create_directories(index.root);
  auto bad = index.save(file());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(testing::read_text(file()), before);
}

// Coverage uses the same component rules as `paths::starts_with`: slashes and "." normalised, case
// kept, relative paths refused.
TEST_F(ScanIndexTest, CoversComparesWholeComponents) {
  ScanIndex index;
  index.root = "/srv/Data";
  struct Case {
    const char* path;
    bool covered;
  };
  for (const auto& c : std::vector<Case>{{"/srv/Data", true},
                                         {"/srv/Data/", true},
                                         {"/srv/Data/x/y", true},
                                         {"//srv/./Data//x", true},
                                         {"/srv/Database", false},
                                         {"/srv/data", false},
                                         {"/srv", false},
                                         {"srv/Data", false}})
    EXPECT_EQ(index.covers(c.path), c.covered) << c.path;
  // A root of "/" covers every absolute path.
  index.root = "/";
  EXPECT_TRUE(index.covers("/anything/below"));
}

// The lookup goes by the node key of the path given, so different spellings of one folder find the
// same record.
TEST_F(ScanIndexTest, DirStatsLooksUpByNodeKey) {
  ScanIndex index;
  index.root = "/srv/Data";
  index.set_folders({{platform::node_id("/srv/Data/a"), {1, 2, 3, 4, 5, 6}}});
  EXPECT_EQ(index.dir_stats("/srv/Data/a"), (DirStats{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(index.dir_stats("/srv//Data/./a/"), (DirStats{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(index.dir_stats("/srv/Data/A"));  // names keep their case on Linux
  EXPECT_FALSE(index.dir_stats("/srv/Data/b"));
}

// Builds a five-folder index with its large-file list so each block below can start from a fresh
// copy.
TEST_F(ScanIndexTest, ForgetLowersEveryIndexedAncestor) {
  const fs::path r = folder();
  fs::create_directories(r / "a/b/c");
  fs::create_directories(r / "other");
  auto key = [](const fs::path& p) { return platform::node_id(p); };
  auto make = [&] {
    ScanIndex index;
    index.root = r;
    index.rootStats = {1000, 900, 50, 10, 2, 0};
    index.set_folders({{key(r), {1000, 900, 50, 10, 2, 0}},
                       {key(r / "a"), {600, 500, 30, 3, 1, 0}},
                       {key(r / "a/b"), {400, 300, 20, 1, 0, 0}},
                       {key(r / "a/b/c"), {100, 100, 5, 0, 0, 0}},
                       {key(r / "other"), {50, 50, 1, 0, 0, 0}}});
    index.largeFiles = {{(r / "a/b/c/x.iso").string(), 30, 30, 0, "iso"},
                        {(r / "a/b").string(), 29, 29, 0, ""},
                        {(r / "a/bb/y.iso").string(), 28, 28, 0, "iso"},
                        {(r / "other/z.iso").string(), 27, 27, 0, "iso"}};
    return index;
  };
  auto paths = [](const ScanIndex& index) {
    std::vector<std::string> out;
    for (const auto& f : index.largeFiles) out.push_back(fs::path(f.path).lexically_relative(index.root).string());
    return out;
  };

  {
    ScanIndex index = make();
    // Only four counters are passed. Each indexed ancestor loses them: the root goes 1000-400,
    // 900-300, 50-20, 10-1 to {600,600,30,9}, and "a" goes to {200,200,10,2}. The last two fields
    // stay as they were.
    index.forget(r / "a/b", {400, 300, 20, 1});
    EXPECT_EQ(index.dir_stats(r), (DirStats{600, 600, 30, 9, 2, 0}));
    EXPECT_EQ(index.dir_stats(r / "a"), (DirStats{200, 200, 10, 2, 1, 0}));
    // The removed folder's records stay as they were.
    EXPECT_EQ(index.dir_stats(r / "a/b"), (DirStats{400, 300, 20, 1, 0, 0}));
    EXPECT_EQ(index.dir_stats(r / "a/b/c"), (DirStats{100, 100, 5, 0, 0, 0}));
    EXPECT_EQ(index.dir_stats(r / "other"), (DirStats{50, 50, 1, 0, 0, 0}));
    EXPECT_EQ(index.rootStats, (DirStats{600, 600, 30, 9, 2, 0}));
    // Large files at or under "a/b" are dropped, including the entry for "a/b" itself; "a/bb"
    // survives because the match is by whole component.
    EXPECT_EQ(paths(index), (std::vector<std::string>{"a/bb/y.iso", "other/z.iso"}));
  }
  {
    // More removed than recorded: clamped at 0.
    ScanIndex index = make();
    // 700 taken from a/b's 400 gives 0; "a" keeps its fifth field of 1; the root goes 1000-700 =
    // 300, 900-700 = 200, 50-40 = 10 and 10-8 = 2.
    index.forget(r / "a/b/c", {700, 700, 40, 8});
    EXPECT_EQ(index.dir_stats(r / "a/b"), (DirStats{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(index.dir_stats(r / "a"), (DirStats{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(index.rootStats, (DirStats{300, 200, 10, 2, 2, 0}));
  }
  {
    // Outside the root: nothing changes.
    ScanIndex index = make();
    index.forget(home.path() / "elsewhere", {1, 1, 1, 1});
    // "scannedish/a" shares the root's spelling but not its components, so it counts as outside.
    index.forget(r.string() + "ish/a", {1, 1, 1, 1});
    EXPECT_EQ(index.rootStats, make().rootStats);
    EXPECT_EQ(index.dir_stats(r), make().dir_stats(r));
    EXPECT_EQ(index.largeFiles.size(), 4u);
  }
  {
    // An ancestor that is no longer there is skipped; those above it still count.
    ScanIndex index = make();
    fs::remove_all(r / "a");
    index.forget(r / "a/b/c", {100, 100, 5, 0});
    EXPECT_EQ(index.dir_stats(r / "a/b"), (DirStats{400, 300, 20, 1, 0, 0}));
    EXPECT_EQ(index.dir_stats(r / "a"), (DirStats{600, 500, 30, 3, 1, 0}));
    // Only the root is lowered here: 1000-100 = 900, 900-100 = 800, 50-5 = 45, dirs unchanged at
    // 10.
    EXPECT_EQ(index.dir_stats(r), (DirStats{900, 800, 45, 10, 2, 0}));
  }
}

// `persist_index` saves whatever the state's index cell holds to `state.index_path`.
TEST_F(ScanIndexTest, PersistIndexSavesTheHeldIndexOrSaysWhyNot) {
  AppState state(home.data_folder(), Roots{});
  persist_index(state);  // nothing held: nothing written
  EXPECT_FALSE(fs::exists(state.index_path));

  state.scan_index->index = std::make_shared<ScanIndex>(sample());
  persist_index(state);
  auto loaded = ScanIndex::load(state.index_path);
  ASSERT_TRUE(loaded) << loaded.error();
  const std::string before = testing::read_text(state.index_path);

  // With the root gone the save fails: the reason is printed to stderr in French and the earlier
  // file is left as it was.
  fs::remove_all(folder());
  ::testing::internal::CaptureStderr();
  persist_index(state);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Enregistrement de l'index impossible : No such file or directory (os error 2)\n");
  EXPECT_EQ(testing::read_text(state.index_path), before);
}

// `restore_index` loads the file only into an empty cell, and calls the callback once with the
// summary when it succeeds.
TEST_F(ScanIndexTest, RestorerFillsOnlyAnEmptyCell) {
  AppState state(home.data_folder(), Roots{});
  std::vector<ScanSummary> seen;
  auto restore = [&] { restore_index(state, [&](const ScanSummary& s) { seen.push_back(s); }); };

  ::testing::internal::CaptureStderr();
  restore();  // no file: silent
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(state.scan_index->index);

  fs::create_directories(state.index_path.parent_path());
  // An unreadable file is reported on stderr and then ignored: the cell stays empty and the
  // callback is not called.
  write_bytes(state.index_path, "garbage");
  ::testing::internal::CaptureStderr();
  restore();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Index précédent ignoré : Unreadable index.\n");
  EXPECT_FALSE(state.scan_index->index);
  EXPECT_TRUE(seen.empty());

  ASSERT_TRUE(sample().save(state.index_path));
  restore();
  ASSERT_TRUE(state.scan_index->index);
  ASSERT_EQ(seen.size(), 1u);
  // The summary reports the number of large files (1) instead of the list, and keeps the root
  // stats, extensions and timing from the file.
  EXPECT_EQ(to_json(seen[0]).dump(),
            "{\"root\":\"" + folder().string() +
                "\",\"stats\":{\"allocated\":10,\"logical\":5,\"files\":2,\"dirs\":1,\"denied\":0,\"cloudOnly\":0},"
                "\"extensions\":[{\"extension\":\"iso\",\"files\":1,\"allocated\":20971520}],\"largeFiles\":1,"
                "\"finishedUnix\":1700000100,\"durationMs\":1234}");
  // The restorer's disk sample was taken.
  EXPECT_TRUE(fs::exists(home.data_folder() / "disk-history.jsonl"));

  // Already holding an index (a scan finished first): the file's is discarded.
  auto held = state.scan_index->index;
  restore();
  EXPECT_EQ(state.scan_index->index, held);
  EXPECT_EQ(seen.size(), 1u);
}

// `put_index` takes a scan's sequence number and returns whether it stored the index. A restored
// index has none, so any scan replaces it; after that, only a higher number does.
TEST_F(ScanIndexTest, ALateScanNeverReplacesANewerIndex) {
  IndexCell cell;
  auto with_root = [](const char* root) {
    ScanIndex i;
    i.root = root;
    return i;
  };
  cell.index = std::make_shared<ScanIndex>(with_root("/restored"));
  EXPECT_TRUE(put_index(cell, with_root("/second"), 2));  // anything replaces the restored index
  EXPECT_FALSE(put_index(cell, with_root("/first"), 1));  // started earlier, finished later
  EXPECT_EQ(cell.index->root, "/second");
  EXPECT_TRUE(put_index(cell, with_root("/third"), 3));
  EXPECT_EQ(cell.index->root, "/third");
}

}  // namespace
}  // namespace zembrol
