// The journal commands through zembrol-invoke, against a prepared history.jsonl.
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
  EXPECT_EQ(replies[2]["err"], "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // The start-up takes the one disk sample of the hour; nothing else was ever sampled.
  EXPECT_LE(out.reply("disk_history")["ok"].size(), 1u);
}

TEST(HistoryCommands, DiskHistoryInDeclaredOrder) {
  TempHome home;
  home.write(home.data_folder() / "disk-history.jsonl",
             "{\"dateUnix\":10,\"total\":100,\"used\":40}\nbroken\n[20,50,100]\n");
  auto out = invoke({R"({"cmd":"disk_history"})"});
  EXPECT_EQ(out.reply("disk_history")["ok"].dump(),
            R"([{"dateUnix":10,"used":40,"total":100},{"dateUnix":20,"used":50,"total":100}])");
}

}  // namespace zembrol
