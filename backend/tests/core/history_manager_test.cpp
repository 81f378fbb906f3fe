/*
 * Tests History, a JSON-lines journal that is appended to and listed newest first, and
 * DiskHistory, which keeps at most one disk-use sample an hour unless a sample is forced. It also
 * tests the export helpers for UTC dates and CSV or JSON text. Most tests first plant exact bytes
 * with write_raw, often a damaged or cut line, and then check both the list results and the exact
 * file text after append or record_at. The full-disk test mounts a 64 KiB tmpfs inside a private
 * mount namespace, which is entered at static initialisation before any thread starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace zembrol {

using testing::read_text;
using testing::TempHome;

namespace fs = std::filesystem;

namespace {

// Mounts made here (a tiny data folder) stay inside this test process; entered before any thread.
const bool private_mounts = testing::enter_private_mount_namespace();

// Milliseconds since the epoch. It is used to bracket the id that append stamps on an entry.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Creates the parent folders and writes the bytes unchanged. Binary mode keeps cut lines and CR
// bytes exactly as given.
void write_raw(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

TEST(History, AppendStampsTheEntryAndWritesOneSortedLine) {
  TempHome home;
  History h(home.data_folder());
  Json entry = Json::object();
  entry["kind"] = "trash";
  entry["freedBytes"] = 10;
  entry["id"] = 7;
  entry["dateUnix"] = 7;
  // append replaces the given id and dateUnix of 7. id becomes the current time in ms, bracketed
  // by before and after, and dateUnix becomes id/1000. The keys come out sorted. An array entry is
  // written as it is, with no stamp.
  auto before = now_ms();
  ASSERT_TRUE(h.append(entry));
  ASSERT_TRUE(h.append(Json::array({1, "a"})));
  auto after = now_ms();

  auto text = read_text(home.data_folder() / "history.jsonl");
  auto first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  auto line = parse_json(text.substr(0, first_end));
  ASSERT_TRUE(line);
  auto id = (*line)["id"].get<std::uint64_t>();
  auto date = (*line)["dateUnix"].get<std::uint64_t>();
  EXPECT_GE(id, before);
  EXPECT_LE(id, after);
  EXPECT_EQ(date, id / 1000);
  EXPECT_EQ(text, R"({"dateUnix":)" + std::to_string(date) + R"(,"freedBytes":10,"id":)" + std::to_string(id) +
                      R"(,"kind":"trash"})" + "\n" + R"([1,"a"])" + "\n");
}

TEST(History, AppendThatCannotWriteReportsTheSystemText) {
  TempHome home;
  i18n::set("en");
  // The data folder's parent is a file: the folder cannot be created.
  write_raw(home.path() / "blocker", "x");
  // The data folder would sit under a regular file, so creating it fails with error 20.
  History h(home.path() / "blocker" / "data");
  auto r = h.append(Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");

  // A read-only journal: opening it for appending fails.
  History ro(home.data_folder());
  write_raw(ro.path(), "{}\n");
  fs::permissions(ro.path(), fs::perms::owner_read, fs::perm_options::replace);
  // Root ignores permission bits, so the refusal can only be checked for other users.
  if (::geteuid() != 0) {
    auto denied = ro.append(Json::object());
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
  }
}

// A last line cut by a crash or a full disk must not swallow the next entry.
TEST(History, AppendAfterACutLastLineStartsAFreshLine) {
  TempHome home;
  History h(home.data_folder());
  // The last line is cut with no line feed. append adds a line feed first, so the cut text stays a
  // damaged line of its own. list skips it and returns the two entries newest first.
  write_raw(h.path(), "{\"n\":1}\n{\"kind\":\"tr");
  Json entry = Json::object();
  entry["n"] = 2;
  ASSERT_TRUE(h.append(entry));
  auto text = read_text(h.path());
  EXPECT_EQ(text.rfind("{\"n\":1}\n{\"kind\":\"tr\n{\"dateUnix\":", 0), 0u) << text;
  auto list = h.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["n"], 2);
  EXPECT_EQ(list[1]["n"], 1);
}

// On a full data folder an append fails as a whole: it says so and leaves no half line behind,
// so the next entry, once there is room again, is whole and readable.
TEST(History, AppendOnAFullDiskFailsWithoutLeavingHalfALine) {
  TempHome home;
  i18n::set("en");
  const fs::path data = home.data_folder();
  fs::create_directories(data);
  // The test is skipped when the private namespace could not be entered or the mount is refused.
  if (!private_mounts || ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  // The destructor detaches the tmpfs even when an ASSERT leaves the test early.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data};
  // 40000 bytes of filler in 64 KiB leave room for only a few 5000-byte entries. The loop stops
  // after 100 successes in any case.
  write_raw(data / "filler", std::string(40000, 'f'));
  History h(data);
  Json entry = Json::object();
  entry["items"] = std::string(5000, 'x');
  Status last = ok();
  int written = 0;
  while ((last = h.append(entry)) && written < 100) ++written;
  ASSERT_FALSE(last) << "the disk never filled";
  EXPECT_EQ(last.error(), "No space left on device (os error 28)");
  // Every successful entry still lists and the file ends with a line feed, so the failed append
  // left no partial bytes.
  EXPECT_EQ(h.list().size(), static_cast<std::size_t>(written));
  auto text = read_text(h.path());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  // Once the filler is removed there is room again. The next entry appends whole and lists first.
  fs::remove(data / "filler");
  entry["items"] = "after";
  ASSERT_TRUE(h.append(entry));
  auto list = h.list();
  ASSERT_EQ(list.size(), static_cast<std::size_t>(written + 1));
  EXPECT_EQ(list.front()["items"], "after");
}

TEST(History, ListIsNewestFirstSkipsDamagedLinesAndHonoursTheLimit) {
  TempHome home;
  History h(home.data_folder());
  std::string text;
  // Every odd line ends in CRLF. For n = 0..499 with a limit of 200, list returns 499 down to 300.
  // The default lists all 500, and a limit of 0 lists none.
  for (int i = 0; i < 500; ++i) text += R"({"n":)" + std::to_string(i) + "}" + (i % 2 ? "\r\n" : "\n");
  text += "{\"n\":\n";  // damaged last line
  write_raw(h.path(), text);

  auto list = h.list(200);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front()["n"], 499);
  EXPECT_EQ(list.back()["n"], 300);
  EXPECT_EQ(h.list().size(), 500u);
  EXPECT_TRUE(h.list(0).empty());

  // A blank line is skipped, and a last line without a line feed is still read.
  write_raw(h.path(), "{\"n\":1}\n\n{\"n\":2}");  // no final line feed
  ASSERT_EQ(h.list(5).size(), 2u);
  EXPECT_EQ(h.list(5)[0]["n"], 2);
}

TEST(History, MissingOrNonUtf8FileReadsEmpty) {
  TempHome home;
  History h(home.data_folder());
  EXPECT_TRUE(h.list().empty());
  // One invalid UTF-8 byte makes the whole file list as empty, not only its own line.
  write_raw(h.path(), "{\"n\":1}\n{\"p\":\"\xff\"}\n");
  EXPECT_TRUE(h.list().empty());
}

TEST(DiskHistory, OneSampleAnHourUnlessForced) {
  TempHome home;
  DiskHistory d(home.data_folder());
  const std::uint64_t t0 = 1'700'000'000;
  struct Step {
    std::uint64_t at;
    bool force;
    bool written;
  };
  // record_at(at, used, total, force) returns whether a sample was written. t0+3599 is one second
  // short of the hour. The forced sample is written only one second after the previous one.
  const Step steps[] = {
      {t0, false, true},          // the first sample is always taken
      {t0 + 3599, false, false},  // less than an hour later
      {t0 + 3600, false, true},   // an hour later
      {t0 + 3601, true, true},    // forced
  };
  for (const auto& s : steps) {
    auto r = d.record_at(s.at, 5, 9, s.force);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s.written) << s.at;
  }
  // The file keeps its keys sorted (dateUnix, total, used), while to_json gives dateUnix, used,
  // total.
  EXPECT_EQ(read_text(d.path()), "{\"dateUnix\":1700000000,\"total\":9,\"used\":5}\n"
                                 "{\"dateUnix\":1700003600,\"total\":9,\"used\":5}\n"
                                 "{\"dateUnix\":1700003601,\"total\":9,\"used\":5}\n");
  auto list = d.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(to_json(list[0]).dump(), R"({"dateUnix":1700000000,"used":5,"total":9})");
}

TEST(DiskHistory, SampleInTheFutureBlocksUntilTheClockPassesItByAnHour) {
  TempHome home;
  DiskHistory d(home.data_folder());
  write_raw(d.path(), "{\"dateUnix\":2000,\"total\":9,\"used\":5}\n");
  // The stored sample is at 2000. A time of 1000 lies before it. 5599 is 3599 s after it and is
  // refused, while 5600 = 2000 + 3600 is written.
  EXPECT_FALSE(*d.record_at(1000, 1, 2, false));
  EXPECT_FALSE(*d.record_at(5599, 1, 2, false));
  EXPECT_TRUE(*d.record_at(5600, 1, 2, false));
}

TEST(DiskHistory, ReadsObjectsAndArraysAndSkipsIncompleteLines) {
  TempHome home;
  DiskHistory d(home.data_folder());
  // Only three lines are kept: the object with an extra key, the three-element array read as
  // [dateUnix, used, total], and the final line without a line feed. A missing total, two- or
  // four-element arrays, a negative date and garbage are all skipped.
  write_raw(d.path(),
            "{\"dateUnix\":1,\"total\":3,\"used\":2,\"extra\":true}\n"
            "[4,5,6]\n"
            "{\"dateUnix\":7,\"used\":8}\n"  // total missing
            "[1,2]\n"
            "[1,2,3,4]\n"
            "{\"dateUnix\":-1,\"total\":3,\"used\":2}\n"
            "garbage\n"
            "{\"dateUnix\":10,\"total\":12,\"used\":11}");
  auto list = d.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].used, 2u);
  EXPECT_EQ(list[1].dateUnix, 4u);
  EXPECT_EQ(list[1].used, 5u);
  EXPECT_EQ(list[1].total, 6u);
  EXPECT_EQ(list[2].total, 12u);
}

// The samples file takes lines by the journal's rule: a cut last line (a full disk, a file taken
// over from a former version) neither swallows the next sample nor holds back the hourly one.
TEST(DiskHistory, SampleAfterACutLastLineStartsAFreshLine) {
  TempHome home;
  DiskHistory d(home.data_folder());
  // The cut line at 2000 does not count, so 4600 is measured from 1000. That gap is 3600 s, an
  // hour, so the sample is written. Had the cut line counted, the gap would be only 2600 s.
  write_raw(d.path(), "{\"dateUnix\":1000,\"total\":9,\"used\":5}\n{\"dateUnix\":2000,\"to");
  auto r = d.record_at(4600, 6, 9, false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_text(d.path()), "{\"dateUnix\":1000,\"total\":9,\"used\":5}\n{\"dateUnix\":2000,\"to\n"
                                 "{\"dateUnix\":4600,\"total\":9,\"used\":6}\n");
  auto list = d.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].dateUnix, 4600u);
  EXPECT_EQ(list[1].used, 6u);
}

TEST(DiskHistory, SampleDiskRecordsUsedSpaceFromTheFigures) {
  TempHome home;
  DiskHistory d(home.data_folder());
  // No figures means nothing is recorded. VolumeSpace{100, 30} gives used = 100 − 30 = 70. The
  // unforced call is skipped, and the forced {100, 130} gives 0 used.
  sample_disk(d, std::nullopt, true);
  EXPECT_TRUE(d.list().empty());
  sample_disk(d, platform::VolumeSpace{100, 30}, true);
  sample_disk(d, platform::VolumeSpace{100, 130}, false);  // skipped: less than an hour
  sample_disk(d, platform::VolumeSpace{100, 130}, true);   // more available than total counts as 0 used
  auto list = d.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].used, 70u);
  EXPECT_EQ(list[0].total, 100u);
  EXPECT_EQ(list[1].used, 0u);
}

TEST(HistoryExport, UtcDates) {
  // The cases cover the edges: −1 falls on the last day of 1969, 2000-02-29 is a leap day,
  // 253402300800 is the first second of year 10000 and prints five digits, and −62135596800 is
  // year 1.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01"},          {86399, "1970-01-01"},          {-1, "1969-12-31"},
      {951782400, "2000-02-29"},  {1741305600, "2025-03-07"},     {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"}, {-62135596800, "0001-01-01"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(history_manager::utc_date(s), text) << s;
}

TEST(HistoryExport, EmptyJournal) {
  i18n::set("en");
  // An empty journal exports as the header line alone in CSV, and as [] in JSON.
  EXPECT_EQ(*history_manager::export_entries({}, true),
            "date,type,location,files,done,skipped,failed,space_scanned,space_processed,space_freed\n");
  EXPECT_EQ(*history_manager::export_entries({}, false), "[]");
}

TEST(HistoryExport, JsonThatCannotBeWrittenFails) {
  i18n::set("en");
  Json bad = Json::object();
  // Bytes that are not valid UTF-8 in a string make the JSON dump fail, so JSON export returns an
  // error.
  bad["root"] = std::string("\xff\xfe");
  auto r = history_manager::export_entries({bad}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The history could not be converted to JSON: nothing was written.");
  // CSV carries the bytes as they are.
  EXPECT_TRUE(history_manager::export_entries({bad}, true));
}

}  // namespace zembrol
