// The compressibility tests, the progress emitter and the compression estimate.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "archive/archive_fixtures.hpp"
#include "archive/compression.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::compression;
using zembrol::testing::random_bytes;
using zembrol::testing::TempHome;
using zembrol::testing::write;

namespace {

// Repeated sentences with a counter that cycles below 97, so the text is the same on every run and
// compresses well.
std::string text_bytes(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "Le rapport annuel de l'association, chapitre " + std::to_string(s.size() % 97) + ".\n";
  // Cut to exactly n bytes, even mid-sentence.
  s.resize(n);
  return s;
}

// Collects every payload the throttled emitter lets through, for the job with opId 9.
struct Sent {
  std::vector<Json> events;
  // Declared after events, so the vector exists before the emitter that appends to it.
  Throttled emitter{[this](const Json& p) { events.push_back(p); }, 9};
};

}  // namespace

// The extension is the lowercased part after the last dot. A name that starts with a dot, or ends
// with one, has none. Package folders are recognised by extension, not by a bare name.
TEST(CompressionTests, ExtensionsAndPackageFolders) {
  struct Case {
    const char* path;
    const char* extension;
    bool compressed;
    bool package;
  } cases[] = {
      {"/p/photo.JPG", "jpg", true, false},
      {"/p/video.MP4", "mp4", true, false},
      {"/p/backup.tar.gz", "gz", true, false},
      {"/p/Archive.TAR.GZ", "gz", true, false},
      {"/p/notes.txt", "txt", false, false},
      {"/p/.gitignore", "", false, false},
      {"/p/archive.", "", false, false},
      {"/p/Photos Library.photoslibrary", "photoslibrary", false, true},
      {"/p/Tool.APP", "app", false, true},
      {"/p/app", "", false, false},
      {"/", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extension(c.path), c.extension);
    EXPECT_EQ(is_compressed_extension(c.path), c.compressed);
    EXPECT_EQ(is_protected(c.path), c.package);
  }
}

// Each signature counts only when all of its bytes are present: one byte short, or other bytes at
// a tested offset, is not compressed. Empty input is not compressed.
TEST(CompressionTests, SignaturesNeedEveryByteTheyTest) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool compressed;
  } cases[] = {
      {"\x1f\x8b"s, true},
      {"\x1f"s, false},
      {"ID3"s, true},
      {"\x89PNG"s, true},
      {"PK\x03\x04rest"s, true},
      {"\0\0\0\0ftyp"s, true},
      {"\0\0\0\0fty"s, false},  // 7 bytes: the ftyp box needs 8
      {"RIFF\0\0\0\0WEBP"s, true},
      {"RIFF\0\0\0\0WAVE"s, false},
      {"RIFF\0\0\0\0WEB"s, false},
      {"\xfd" "7zXZ\0"s, true},
      {"plain text"s, false},
      {""s, false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, so a failure shows which case it was.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(compressed_magic(c.bytes), c.compressed);
  }
}

// The length of a raw deflate stream with no header: empty input still takes 2 bytes. Repetitive
// input shrinks far below its size, while random bytes grow past theirs.
TEST(CompressionTests, DeflatedIsTheRawStreamLength) {
  EXPECT_EQ(deflated(""), 2u);  // one final empty block
  EXPECT_LT(deflated(std::string(100000, 'a')), 300u);
  std::string noise = random_bytes(50000);
  EXPECT_GT(deflated(noise), noise.size());
}

// 262,144 bytes is the largest size read whole. Above it, eight chunks are read.
TEST(CompressionTests, SampleReadsSmallFilesWholeAndLargeOnesInEightChunks) {
  TempHome home;
  const fs::path dir = home.path() / "s";
  // Random content: the sum of eight chunk lengths differs from one deflate of the whole file.
  const std::string big = random_bytes(262145);
  write(dir / "exact", big.substr(0, 262144));
  write(dir / "above", big);

  Sample whole = sample(dir / "exact", 262144);
  ASSERT_EQ(whole.kind, Sample::Kind::measured);
  EXPECT_EQ(whole.sampled, 262144u);
  EXPECT_EQ(whole.deflated, deflated(big.substr(0, 262144)));

  // One byte above the limit: the step is 262,145 / 8 = 32,768, and chunks start at 0, 32,768 …
  // 229,376. That reads 262,144 bytes and leaves the last one unread.
  Sample chunks = sample(dir / "above", 262145);
  ASSERT_EQ(chunks.kind, Sample::Kind::measured);
  EXPECT_EQ(chunks.sampled, 262144u);
  std::uint64_t expected = 0;
  for (int i = 0; i < 8; ++i) expected += deflated(big.substr(i * 32768, 32768));  // step 32,768, last byte unread
  EXPECT_EQ(chunks.deflated, expected);

  // An empty file is measured with nothing read, and its ratio is 1.0, meaning no gain.
  write(dir / "empty", "");
  Sample empty = sample(dir / "empty", 0);
  EXPECT_EQ(empty.kind, Sample::Kind::measured);
  EXPECT_EQ(empty.sampled, 0u);
  EXPECT_EQ(ratio(dir / "empty", 0), 1.0);

  // Listed larger than it is now: a short read.
  EXPECT_EQ(sample(dir / "exact", 262144 + 1000).kind, Sample::Kind::error);
  // Listed smaller than it is, the file is still measured: only the listed size is read.
  EXPECT_EQ(sample(dir / "exact", 262143).kind, Sample::Kind::measured);
  write(dir / "small", "1234");
  EXPECT_EQ(sample(dir / "small", 5).kind, Sample::Kind::error);
  // A missing file is an error, and its ratio is nullopt, not 1.0.
  EXPECT_EQ(sample(dir / "missing", 10).kind, Sample::Kind::error);
  EXPECT_EQ(ratio(dir / "missing", 10), std::nullopt);

  // A ZIP header in the first chunk decides, however well the rest would compress.
  write(dir / "zipped.dat", "PK\x03\x04" + std::string(400000, 'a'));
  EXPECT_EQ(sample(dir / "zipped.dat", 400004).kind, Sample::Kind::compressed);
  EXPECT_EQ(ratio(dir / "zipped.dat", 400004), 1.0);
}

TEST(CompressionTests, SampleNeverFollowsALinkNorOpensAFifo) {
  TempHome home;
  const fs::path dir = home.path() / "s";
  write(dir / "real.txt", text_bytes(1000));
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(sample(dir / "link.txt", 1000).kind, Sample::Kind::error);
  // The pipe is refused without being opened; opening a FIFO for reading with no writer would
  // block the test.
  EXPECT_EQ(sample(dir / "pipe", 0).kind, Sample::Kind::error);
}

TEST(CompressionTests, ThresholdAndInPlaceFigures) {
  // 9,700 of 10,000 bytes, a ratio of 0.97, is still worth compressing; one byte more is not. A
  // sample already compressed never is.
  Sample at{Sample::Kind::measured, 10000, 9700};
  Sample above{Sample::Kind::measured, 10000, 9701};
  EXPECT_TRUE(at.worth());
  EXPECT_FALSE(above.worth());
  EXPECT_FALSE(Sample{Sample::Kind::compressed}.worth());

  // A 1 MiB text file at ratio 0.25: c = 262,144, est = 262,144 + 37,449 = 299,593 → 303,104.
  EXPECT_EQ(scaled(1048576, 0.25), 262144u);
  EXPECT_EQ(in_place_size(262144), 303104u);
  // A 50-byte file at 1.2 gives one block, not below its 50 bytes.
  EXPECT_EQ(in_place_size(scaled(50, 1.2)), 4096u);
  // A negative ratio gives 0, and a product beyond the 64-bit range stays at the maximum instead
  // of wrapping.
  EXPECT_EQ(scaled(10, -1.0), 0u);
  EXPECT_EQ(scaled(std::numeric_limits<std::uint64_t>::max(), 2.0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(overhead(20), 144u);
}

// A call passes only when at least 100 ms have gone by since the last passing call; the others are
// dropped. So 50 and 99 ms fail, 100 passes, and 150 fails.
TEST(CompressionProgress, ThrottleLetsOneCallThroughPer100Ms) {
  using namespace std::chrono_literals;
  const auto t0 = Throttle::Clock::now();
  Throttle t(t0);
  EXPECT_TRUE(t.pass(t0));          // the first call of a job
  EXPECT_FALSE(t.pass(t0 + 50ms));  // dropped, not delayed
  EXPECT_FALSE(t.pass(t0 + 99ms));
  EXPECT_TRUE(t.pass(t0 + 100ms));
  EXPECT_FALSE(t.pass(t0 + 150ms));
  EXPECT_TRUE(t.pass(t0 + 1200ms));
}

// Each emitter throttles on its own. b's first call passes although a passed just before, while
// a's second call within the window is dropped.
TEST(CompressionProgress, EmittersOfTwoJobsAreIndependent) {
  std::vector<Json> sent;
  Throttled a([&](const Json& p) { sent.push_back(p); }, 1);
  Throttled b([&](const Json& p) { sent.push_back(p); }, 2);
  a(progress("estimate", 1, 3, ""));
  b(progress("compress", 10, 30, "x/a"));
  a(progress("estimate", 2, 3, ""));  // within 100 ms of a's first
  ASSERT_EQ(sent.size(), 2u);
  // The progress payload carries the phase, bytes done and total, and the current name, compared
  // with keys sorted.
  EXPECT_EQ(dump_sorted(sent[0]),
            R"({"kind":"progress","opId":1,"progress":{"current":"","doneBytes":1,"phase":"estimate","totalBytes":3}})");
  EXPECT_EQ(sent[1]["opId"], 2);
}

class EstimateTest : public ::testing::Test {
 protected:
  // Runs the estimate with opId 5 and copies the emitted events out, since the collector is local
  // to the call.
  Estimate run(const std::vector<fs::path>& paths) {
    Sent sent;
    Slot slot;
    Estimate e = estimate(paths, slot.start(5), sent.emitter);
    events = sent.events;
    return e;
  }
  fs::path put(const std::string& rel, const std::string& content) {
    fs::path p = home.path() / rel;
    write(p, content);
    return p;
  }
  TempHome home;
  std::vector<Json> events;
};

// An empty selection still gives a full estimate, every count zero and nothing cancelled, with
// keys in declaration order.
TEST_F(EstimateTest, EmptySelectionIsAnEstimateOfZeros) {
  Estimate e = run({});
  EXPECT_EQ(to_json(e).dump(),
            R"({"total":{"files":0,"allocated":0,"compressed":0},"saved":0,"compressible":{"files":0,"allocated":0,"compressed":0},)"
            R"("skipped":{"compressed":{"files":0,"allocated":0,"compressed":0},"incompressible":{"files":0,"allocated":0,"compressed":0},)"
            R"("cloudOnly":0,"protected":[],"unreadable":0},"families":[],"sampled":0,"inPlace":{"files":0,"allocated":0,"compressed":0},)"
            R"("inPlaceSaved":0,"cancelled":false})");
}

TEST_F(EstimateTest, FamiliesSkippedFilesAndTotals) {
  const std::string notes = text_bytes(300000);
  const std::string noise = random_bytes(5000);
  const fs::path folder = home.path() / "docs";
  put("docs/notes.txt", notes);                     // compressible text, sampled in chunks
  put("docs/code/main.cpp", text_bytes(2000));      // compressible code, read whole
  put("docs/noise.bin", noise);                     // incompressible
  put("docs/photo.zip", std::string(777, 'z'));     // compressed by its extension: not read
  put("docs/fake.dat", "\x89PNG" + text_bytes(96)); // compressed by its signature: read
  put("docs/empty.zip", "");                         // 0 bytes: incompressible, not read
  put("docs/Music.musiclibrary/song.txt", text_bytes(5000));
  fs::create_symlink(folder / "notes.txt", folder / "link.txt");
  fs::create_symlink(folder / "notes.txt", home.path() / "chosen-link");

  // The folder, a file inside it chosen again, and a link chosen directly.
  Estimate e = run({folder, folder / "notes.txt", home.path() / "chosen-link"});

  // The package folder is listed as protected, and its song file is counted nowhere.
  EXPECT_EQ(e.skipped.protected_, std::vector<std::string>{(folder / "Music.musiclibrary").string()});
  // photo.zip by its extension and fake.dat by its signature; fake.dat is 4 + 96 = 100 bytes.
  EXPECT_EQ(e.skipped.compressed.files, 2u);
  // Stored as they are: size plus the entry overhead (names relative to the folder's parent).
  EXPECT_EQ(e.skipped.compressed.compressed, 777 + overhead(std::string("docs/photo.zip").size()) + 100 +
                                                 overhead(std::string("docs/fake.dat").size()));
  // The random file and the empty one.
  EXPECT_EQ(e.skipped.incompressible.files, 2u);
  EXPECT_EQ(e.skipped.incompressible.compressed,
            noise.size() + overhead(std::string("docs/noise.bin").size()) + overhead(std::string("docs/empty.zip").size()));
  // notes.txt chosen twice counts once; the links count nowhere.
  ASSERT_EQ(e.families.size(), 2u);
  EXPECT_EQ(e.families[0].family, Family::text);
  EXPECT_EQ(e.families[0].files, 1u);
  EXPECT_EQ(e.families[1].family, Family::code);
  EXPECT_GE(e.families[0].saved, e.families[1].saved);
  EXPECT_EQ(e.compressible.files, 2u);
  // Six files: notes, main.cpp, noise, photo.zip, fake.dat and empty.zip. The links and the
  // package contents are left out.
  EXPECT_EQ(e.total.files, 6u);
  EXPECT_EQ(e.total.allocated, e.compressible.allocated + e.skipped.compressed.allocated + e.skipped.incompressible.allocated);
  EXPECT_EQ(e.saved, e.total.allocated - e.total.compressed);
  // Bytes read to judge: 8 chunks of notes.txt, main.cpp whole, noise.bin whole, fake.dat whole.
  EXPECT_EQ(e.sampled, 262144u + 2000 + noise.size() + 100);
  EXPECT_EQ(e.inPlace.files, 1u);  // only notes.txt is large enough to gain whole blocks
  EXPECT_FALSE(e.cancelled);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["progress"]["phase"], "estimate");
  // The estimate phase reports a total of 6, the number of files counted above, not a byte sum.
  EXPECT_EQ(events[0]["progress"]["totalBytes"], 6);
}

TEST_F(EstimateTest, AFileThatCannotBeSampledIsUnreadableAndStillCounted) {
  Collected c;
  // One candidate whose path does not exist, so sampling it fails.
  c.candidates.push_back({home.path() / "gone.txt", 500, 500, 8, true});
  Sent sent;
  Slot slot;
  Estimate e = evaluate(c, slot.start(1), sent.emitter);
  // The file is counted as unreadable but left out of the totals. It still advances progress by
  // one.
  EXPECT_EQ(e.skipped.unreadable, 1u);
  EXPECT_EQ(e.total.files, 0u);
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(sent.events[0]["progress"]["doneBytes"], 1);
}

// The token is cancelled before the job starts, so the estimate counts no file, emits no event and
// is marked cancelled.
TEST_F(EstimateTest, ACancelledJobCountsNothingMore) {
  put("a/one.txt", text_bytes(1000));
  Slot slot;
  Cancel token = slot.start(3);
  slot.cancel();
  Sent sent;
  Estimate e = estimate({home.path() / "a"}, token, sent.emitter);
  EXPECT_TRUE(e.cancelled);
  EXPECT_EQ(e.total.files, 0u);
  EXPECT_TRUE(sent.events.empty());
}
