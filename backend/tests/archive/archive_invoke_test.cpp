// The compression and archive commands end to end through zembrol-invoke: refusals, the events
// with their keys in byte order, and the journal lines byte for byte.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;

namespace {

// Passed to every invoke run below, so the refusal and error texts compared in these tests are the
// English ones.
const std::map<std::string, std::string> en = {{"LANGUAGE", "en"}};

// Builds one request as a single-line JSON text with the command name and its arguments; each
// string in the list given to invoke is one such request.
std::string line(const std::string& cmd, const Json& args) {
  Json l = Json::object();
  l["cmd"] = cmd;
  l["args"] = args;
  return l.dump();
}

// Builds an arguments object from key and value pairs; a key given twice keeps its last value,
// since each pair assigns into the same object.
Json args(std::initializer_list<std::pair<const char*, Json>> members) {
  Json a = Json::object();
  for (const auto& [k, v] : members) a[k] = v;
  return a;
}

// Gives the path as a quoted JSON string, escapes included, so it can be spliced into expected
// payload text exactly as dump() writes it.
std::string q(const fs::path& p) { return Json(p.string()).dump(); }

// Uses lstat, so a link's own metadata is used and not its target's. This is compared with the
// fingerprint the backend reports for the same item.
std::string fingerprint_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return platform::fingerprint(p, st);
}

// The journal's lines with the clock fields replaced, so they can be compared byte for byte.
std::vector<std::string> journal(const TempHome& home) {
  // Read in binary so line bytes are compared unchanged. A journal that was never written gives an
  // empty stream and an empty vector, which the refusal test relies on.
  std::ifstream in(home.data_folder() / "history.jsonl", std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    // Only the first occurrence of each key in a line is replaced. For example "id":1712,"items"
    // becomes "id":T,"items", because the value ends at the next comma or closing brace.
    for (const char* key : {"\"dateUnix\":", "\"id\":"}) {
      auto at = l.find(key);
      if (at == std::string::npos) continue;
      auto start = at + std::strlen(key);
      l.replace(start, l.find_first_of(",}", start) - start, "T");
    }
    out.push_back(l);
  }
  return out;
}

}  // namespace

// All three start commands are sent in one run with empty path lists. Each must answer with its
// own refusal, emit no event and write nothing to the journal.
TEST(ArchiveInvoke, EmptySelectionsAreRefusedAndStartNothing) {
  TempHome home;
  auto out = zembrol::testing::invoke({line("start_archive", args({{"paths", Json::array()}, {"destination", "/"}, {"opId", 1}})),
                              line("start_compression", args({{"paths", Json::array()}, {"target", "/tmp/a.zip"},
                                                              {"expected", nullptr}, {"opId", 2}})),
                              line("start_in_place_compression", args({{"paths", Json::array()}, {"opId", 3}}))},
                             en);
  // The process still exits with 0: a refusal comes back in the command's reply, not as a failed
  // run.
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(out.reply("start_archive")["err"], "Choose at least one item to archive.");
  EXPECT_EQ(out.reply("start_compression")["err"], "Choose at least one item to compress.");
  EXPECT_EQ(out.reply("start_in_place_compression")["err"], "Choose at least one item to compress.");
  EXPECT_TRUE(out.events("archive").empty());
  EXPECT_TRUE(out.events("compression").empty());
  EXPECT_TRUE(journal(home).empty());
}

TEST(ArchiveInvoke, ArchiveEventsAndJournalLine) {
  TempHome home;
  const fs::path file = home.write("Documents/a.txt", "hello");
  const fs::path dest = home.path() / "dest";
  fs::create_directories(dest);
  // One job per run: a second start would supersede the first.
  auto copied = zembrol::testing::invoke(
      {line("start_archive", args({{"paths", Json::array({file.string(), (home.path() / "gone").string()})},
                                   {"destination", dest.string()},
                                   {"opId", 41}}))},
      en);
  // A separate run aimed at a destination that does not exist. It must fail as a whole, with one
  // error event and no progress.
  auto unplugged = zembrol::testing::invoke(
      {line("start_archive", args({{"paths", Json::array({file.string()})}, {"destination", "/nowhere"}, {"opId", 42}}))},
      en);
  ASSERT_EQ(copied.exit_code, 0) << copied.stderr_text;
  ASSERT_EQ(unplugged.exit_code, 0) << unplugged.stderr_text;
  std::vector<Json> events;
  // Payloads are gathered from the copied run first, then from the unplugged run, so the indices
  // below follow that order.
  for (const auto* out : {&copied, &unplugged})
    for (const auto& e : out->events("archive")) events.push_back(e["payload"]);
  // Three in all: one progress and one done event for opId 41, and only the error event for opId
  // 42.
  ASSERT_EQ(events.size(), 3u);
  // The copy lands under the archive folder at the item's path below the home folder.
  const fs::path copy = dest / "Zembrol Archive/Documents/a.txt";
  // doneBytes and totalBytes are both 5, the length of "hello": the missing item adds nothing to
  // the total.
  EXPECT_EQ(events[0].dump(), R"({"kind":"progress","opId":41,"progress":{"current":)" + q(file) +
                                  R"(,"doneBytes":5,"totalBytes":5}})");
  // The found file is verified with its copy path and fingerprint. The missing one is skipped with
  // zero counts, an empty fingerprint and no copy path.
  const std::string items = R"([{"archivedTo":)" + q(copy) + R"(,"bytes":5,"files":1,"fingerprint":")" +
                            fingerprint_of(file) + R"(","message":null,"outcome":"verified","path":)" + q(file) +
                            R"(},{"archivedTo":null,"bytes":0,"files":0,"fingerprint":"","message":"Item not found.",)"
                            R"("outcome":"skipped","path":)" + q(home.path() / "gone") + "}]";
  // verified and bytes count the verified item only, so they are 1 and 5 although two items were
  // chosen.
  EXPECT_EQ(events[1].dump(), R"({"kind":"done","opId":41,"report":{"bytes":5,"cancelled":false,"destination":)" +
                                  q(dest) + R"(,"items":)" + items + R"(,"verified":1}})");
  EXPECT_EQ(events[2].dump(), R"({"kind":"error","message":"Destination not found: connect the drive or open the pCloud or Google Drive app.","opId":42})");
  // Exactly one journal line, from opId 41; the failed run writes none. It shares the report's
  // items but carries done and estimatedBytes, with keys in byte order.
  EXPECT_EQ(journal(home), std::vector<std::string>{R"({"cancelled":false,"dateUnix":T,"destination":)" + q(dest) +
                                                    R"(,"done":1,"estimatedBytes":5,"id":T,"items":)" + items +
                                                    R"(,"kind":"archive"})"});
}

TEST(ArchiveInvoke, CompressionEventsAndJournalLines) {
  TempHome home;
  const fs::path file = home.write("docs/notes.txt", std::string(1000, 'n'));
  const fs::path dest = home.path() / "out";
  fs::create_directories(dest);
  // Both file times are set to a fixed past second before the fingerprint is taken. The in-place
  // report below expects the recent counter to be 0 for this file.
  struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  // Taken after the time change, because the journal item's fingerprint must match the file as the
  // backend sees it.
  const std::string fp = fingerprint_of(file);
  const Json paths = Json::array({file.string()});
  // One job per run: the three share a slot, so a later start would supersede an earlier job.
  auto estimated = zembrol::testing::invoke({line("start_compression_estimate", args({{"paths", paths}, {"opId", 5}}))}, en);
  auto zipped = zembrol::testing::invoke({line("start_compression", args({{"paths", paths}, {"target", (dest / "a.zip").string()},
                                                                 {"expected", nullptr}, {"opId", 6}}))},
                                en);
  auto in_place = zembrol::testing::invoke({line("start_in_place_compression", args({{"paths", paths}, {"opId", 7}}))}, en);
  // Each of the three runs must exit cleanly and emit at least one compression event before its
  // payloads are checked.
  for (const auto* out : {&estimated, &zipped, &in_place}) {
    ASSERT_EQ(out->exit_code, 0) << out->stderr_text;
    ASSERT_FALSE(out->events("compression").empty());
    // Every payload is a generic object: its keys, at every level, in byte order.
    for (const auto& e : out->events("compression")) EXPECT_EQ(e["payload"].dump(), sorted(e["payload"]).dump());
  }
  // The last event of the estimate run carries the finished estimate.
  const Json estimate = estimated.events("compression").back()["payload"];
  EXPECT_EQ(estimate["kind"], "estimate");
  EXPECT_EQ(estimate["opId"], 5);
  // 1000 bytes of one repeated letter fall in the text family. Being small, the file is read
  // whole, so sampled equals its 1000 bytes.
  EXPECT_EQ(estimate["estimate"]["families"][0]["family"], "text");
  EXPECT_EQ(estimate["estimate"]["total"]["allocated"], 1000);
  EXPECT_EQ(estimate["estimate"]["sampled"], 1000);

  const Json done = zipped.events("compression").back()["payload"];
  EXPECT_EQ(done["kind"], "done");
  const std::string archive = (dest / "a.zip").string();
  EXPECT_EQ(done["report"]["archive"], archive);
  // The in-place run ends with kind inPlace and all skip counters at zero: the file was not
  // skipped but failed, as the journal shows.
  const Json finished = in_place.events("compression").back()["payload"];
  EXPECT_EQ(finished["kind"], "inPlace");
  EXPECT_EQ(finished["report"]["skipped"].dump(),
            R"({"already":0,"cloudOnly":0,"incompressible":0,"linked":0,"locked":0,"protected":[],"recent":0})");

  // Two lines only: the estimate writes none, while the compression and the in-place run write one
  // each.
  auto lines = journal(home);
  ASSERT_EQ(lines.size(), 2u);
  // estimatedBytes in the compress line equals the size of the archive left on disk, read after
  // the run.
  const std::uint64_t bytes = fs::file_size(archive);
  EXPECT_EQ(lines[0], R"({"cancelled":false,"dateUnix":T,"destination":)" + Json(archive).dump() +
                          R"(,"done":1,"estimatedBytes":)" + std::to_string(bytes) +
                          R"(,"id":T,"items":[{"allocated":1000,"files":1,"fingerprint":")" + fp +
                          R"(","message":null,"outcome":"verified","path":)" + q(file) + R"(}],"kind":"compress"})");
  // The in-place line has no destination key. Its single item failed with the filesystem message,
  // so done and allocated are 0; the test expects its temporary folder to refuse in-place
  // compression.
  EXPECT_EQ(lines[1], R"({"cancelled":false,"dateUnix":T,"done":0,"estimatedBytes":0,"id":T,"items":[{"allocated":0,)"
                      R"("message":)" +
                          Json(file.string() + " : this drive does not support in-place compression (btrfs required)").dump() +
                          R"(,"outcome":"failed","path":)" + q(file) + R"(}],"kind":"compressInPlace"})");
}
