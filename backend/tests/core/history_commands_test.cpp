// The journal commands through zembrol-invoke, against a prepared history.jsonl.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/testing.hpp"

namespace zembrol {

using testing::invoke;
using testing::read_text;
using testing::TempHome;

namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(ZEMBROL_SOURCE_DIR) / "tests" / "core" / "fixtures";

// A home whose journal is the prepared one and whose language is fixed.
void prepare(const TempHome& home, const char* language) {
  home.write(home.data_folder() / "history.jsonl", read_text(fixtures / "history.jsonl"));
  home.write(home.data_folder() / "settings.json", std::string(R"({"language":")") + language + "\"}");
}

std::string cmd(const std::string& name, const Json& args) {
  Json line = Json::object();
  line["cmd"] = name;
  line["args"] = args;
  return line.dump();
}

std::string export_to(const fs::path& path) { return cmd("export_history", Json{{"path", path.string()}}); }

}  // namespace

TEST(HistoryCommands, HistoryIsNewestFirstWithItsLimit) {
  TempHome home;
  prepare(home, "en");
  auto out = invoke({R"({"cmd":"history","args":{"limit":3}})", R"({"cmd":"history","args":{"limit":0}})",
                     R"({"cmd":"history","args":{"limit":1000}})"});
  auto replies = out.replies("history");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["ok"].dump(),
            R"([{"dateUnix":1700000000,"freedBytes":18446744073709551615,"kind":"cloud","root":"/home/ann/Zoë"},)"
            R"([1,2],{"dateUnix":253402300800,"kind":"tab\there","root":"cr\rhere"}])");
  EXPECT_EQ(replies[1]["ok"].dump(), "[]");
  ASSERT_EQ(replies[2]["ok"].size(), 8u);  // the damaged and the empty lines are skipped
  EXPECT_EQ(replies[2]["ok"].back()["kind"], "scan");
}

TEST(HistoryCommands, ExportMatchesTheFixturesInBothLanguages) {
  for (const char* language : {"fr", "en"}) {
    SCOPED_TRACE(language);
    TempHome home;
    prepare(home, language);
    const fs::path dir = home.path() / "exports";
    fs::create_directories(dir);
    // An existing file is replaced, not appended to.
    home.write(dir / "h.csv", std::string(5000, 'x'));
    auto out = invoke({export_to(dir / "h.csv"), export_to(dir / "h.json")});
    auto replies = out.replies("export_history");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].dump(), R"({"cmd":"export_history","ok":8})");
    EXPECT_EQ(replies[1].dump(), R"({"cmd":"export_history","ok":8})");
    EXPECT_EQ(read_text(dir / "h.csv"), read_text(fixtures / (std::string("history-") + language + ".csv")));
    EXPECT_EQ(read_text(dir / "h.json"), read_text(fixtures / "history.json"));
  }
}

TEST(HistoryCommands, FormatFollowsTheExtension) {
  TempHome home;
  prepare(home, "en");
  const fs::path dir = home.path();
  auto out = invoke({export_to(dir / "History.CSV"), export_to(dir / "history.txt"), export_to(dir / "history")});
  EXPECT_EQ(read_text(dir / "History.CSV"), read_text(fixtures / "history-en.csv"));
  EXPECT_EQ(read_text(dir / "history.txt"), read_text(fixtures / "history.json"));
  EXPECT_EQ(read_text(dir / "history"), read_text(fixtures / "history.json"));
}

TEST(HistoryCommands, EmptyJournalAndWriteFailure) {
  TempHome home;
  home.write(home.data_folder() / "settings.json", R"({"language":"fr"})");
  const fs::path dir = home.path();
  auto out = invoke({export_to(dir / "e.csv"), export_to(dir / "e.json"), export_to(dir / "missing" / "e.csv"),
                     R"({"cmd":"disk_history"})"});
  auto replies = out.replies("export_history");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0]["ok"], 0);
  EXPECT_EQ(read_text(dir / "e.csv"),
            "date,type,emplacement,fichiers,traites,ignores,echecs,espace_analyse,espace_traite,espace_libere\n");
  EXPECT_EQ(read_text(dir / "e.json"), "[]");
  EXPECT_EQ(replies[2]["err"], "Aucun fichier ou dossier de ce nom (erreur système 2)");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // The start-up takes the one disk sample of the hour; nothing else was ever sampled.
  EXPECT_LE(out.reply("disk_history")["ok"].size(), 1u);
}

TEST(HistoryCommands, DiskHistoryInDeclaredOrder) {
  TempHome home;
  home.write(home.data_folder() / "disk-history.jsonl",
             "{\"dateUnix\":10,\"total\":100,\"used\":40}\nbroken\n[20,50,100]\n");
  auto out = invoke({R"({"cmd":"disk_history"})"});
  // The start-up may take this hour's sample first; it comes after the seeded ones.
  Json samples = out.reply("disk_history")["ok"];
  ASSERT_TRUE(samples.size() == 2 || samples.size() == 3) << samples.dump();
  if (samples.size() == 3) samples.erase(2);
  EXPECT_EQ(samples.dump(), R"([{"dateUnix":10,"used":40,"total":100},{"dateUnix":20,"used":50,"total":100}])");
}

// Exports and reports are written only to a regular file or a new name: a FIFO nobody reads used
// to hold the command for ever, a device is not a file. A FIFO still unanswered after a few
// seconds is opened here for reading, so the test ends either way.
TEST(HistoryCommands, ExportTargetsThatAreNotRegularFilesAreRefusedAtOnce) {
  TempHome home;
  prepare(home, "en");
  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fresh = home.path() / "new.csv";
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread unblock([&] {
    std::unique_lock lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return finished; })) return;
    for (int round = 0; round < 2; ++round) {
      int fd = ::open(fifo.c_str(), O_RDONLY);
      char buf[4096];
      while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
      }
      if (fd >= 0) ::close(fd);
    }
  });
  auto out = invoke({export_to(fifo), cmd("save_support_report", Json{{"path", fifo.string()}, {"full", false}}),
                     export_to("/dev/null"), export_to(fresh)});
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_all();
  unblock.join();
  const std::string refused = fifo.string() + " is not a regular file: choose another name.";
  auto exports = out.replies("export_history");
  ASSERT_EQ(exports.size(), 3u);
  EXPECT_EQ(exports[0]["err"], refused);
  EXPECT_EQ(out.reply("save_support_report")["err"], refused);
  EXPECT_EQ(exports[1]["err"], "/dev/null is not a regular file: choose another name.");
  EXPECT_EQ(exports[2]["ok"], 8);
  EXPECT_EQ(read_text(fresh), read_text(fixtures / "history-en.csv"));
}

}  // namespace zembrol
