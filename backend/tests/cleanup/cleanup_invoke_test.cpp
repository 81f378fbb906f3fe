// The cleanup commands end to end through zembrol-invoke: dry run, start, events, journal,
// Trash and restore.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;

namespace {

std::string fingerprint_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return platform::fingerprint(p, st);
}

std::string q(const std::string& s) { return Json(s).dump(); }

std::string line(const std::string& cmd, const Json& args) {
  Json l = Json::object();
  l["cmd"] = cmd;
  l["args"] = args;
  return l.dump();
}

Json items_of(const fs::path& p) {
  Json i = Json::object();
  i["path"] = p.string();
  i["fingerprint"] = fingerprint_of(p);
  return Json::array({i});
}

Json start_args(const Json& items, const char* action, const char* confirmation, int op) {
  Json a = Json::object();
  a["items"] = items;
  a["action"] = action;
  a["confirmation"] = confirmation;
  a["opId"] = op;
  return a;
}

// The journal's lines with the clock fields replaced, so they can be compared byte for byte.
std::vector<std::string> journal(const TempHome& home) {
  std::ifstream in(home.data_folder() / "history.jsonl", std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    auto parsed = parse_json(l, false);
    EXPECT_TRUE(parsed.ok()) << l;
    std::string text = l;
    for (const char* key : {"\"dateUnix\":", "\"id\":"}) {
      auto at = text.find(key);
      if (at == std::string::npos) continue;
      auto start = at + std::strlen(key);
      auto end = text.find_first_of(",}", start);
      text.replace(start, end - start, "T");
    }
    out.push_back(text);
  }
  return out;
}

TEST(CleanupInvoke, SimulateStartEventsAndJournal) {
  TempHome home;
  const fs::path f = home.write(".cache/app/junk.tmp", std::string(1234, 'j'));
  const std::map<std::string, std::string> en = {{"LANGUAGE", "en"}};
  const std::string reason = "Cache or log the app can recreate";

  Json simulate_args = Json::object();
  simulate_args["items"] = items_of(f);
  simulate_args["action"] = "trash";
  auto out = zembrol::testing::invoke(
      {line("simulate_cleanup", simulate_args), line("start_cleanup", start_args(items_of(f), "trash", "", 42))}, en);
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;

  EXPECT_EQ(out.reply("simulate_cleanup").dump(),
            R"({"cmd":"simulate_cleanup","ok":{"action":"trash","items":[{"path":)" + q(f.string()) +
                R"(,"allowed":true,"refusal":null,"risk":{"level":"cache","reason":")" + reason +
                R"(","cloud":false},"isDir":false,"allocated":1234,"files":1,"warnings":[]}],"allowed":1,"refused":0,"allowedBytes":1234,"allowedFiles":1}})");
  EXPECT_EQ(out.reply("start_cleanup").dump(), R"({"cmd":"start_cleanup","ok":null})");

  auto events = out.events("cleanup");
  ASSERT_EQ(events.size(), 2u);
  const std::string result = R"({"allocated":1234,"message":null,"outcome":"done","path":)" + q(f.string()) +
                             R"(,"reason":")" + reason + R"("})";
  EXPECT_EQ(events[0].dump(),
            R"({"event":"cleanup","payload":{"index":0,"kind":"item","opId":42,"result":)" + result + "}}");
  const Json& report = events[1]["payload"]["report"];
  ASSERT_TRUE(report["freeBefore"].is_number_unsigned());
  ASSERT_TRUE(report["freeAfter"].is_number_unsigned());
  EXPECT_EQ(events[1].dump(),
            R"({"event":"cleanup","payload":{"kind":"done","opId":42,"report":{"action":"trash","cancelled":false,"done":1,"estimatedBytes":1234,"failed":0,"freeAfter":)" +
                report["freeAfter"].dump() + R"(,"freeBefore":)" + report["freeBefore"].dump() +
                R"(,"freedBytes":null,"items":[)" + result + R"(],"skipped":0}}})");

  auto lines = journal(home);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"cancelled":false,"dateUnix":T,"done":1,"estimatedBytes":1234,"failed":0,"freedBytes":null,"id":T,"items":[)" +
                result + R"(],"kind":"trash","skipped":0})");
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/Trash/files/junk.tmp"));

  // The Trash and the restore list see it; putting it back brings the file and a journal line.
  Json restore_args = Json::object();
  restore_args["path"] = f.string();
  out = zembrol::testing::invoke({R"({"cmd":"trashed_items"})", R"({"cmd":"trash_info"})",
                                  line("restore_item", restore_args), line("restore_item", restore_args)},
                                 en);
  const Json trashed = out.reply("trashed_items")["ok"];
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0]["status"], "inTrash");
  EXPECT_EQ(trashed[0]["allocated"], 1234);
  EXPECT_EQ(out.reply("trash_info").dump(), R"({"cmd":"trash_info","ok":{"bytes":1234,"items":1}})");
  auto restores = out.replies("restore_item");
  ASSERT_EQ(restores.size(), 2u);
  EXPECT_EQ(restores[0].dump(), R"({"cmd":"restore_item","ok":null})");
  EXPECT_EQ(restores[1].dump(),
            R"({"cmd":"restore_item","err":"An item with this name already exists at the original location: rename or move it first."})");
  EXPECT_EQ(fs::file_size(f), 1234u);
  lines = journal(home);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"dateUnix":T,"done":1,"estimatedBytes":1234,"id":T,"items":[{"allocated":1234,"outcome":"done","path":)" +
                          q(f.string()) + R"(}],"kind":"restore"})");
}

TEST(CleanupInvoke, ConfirmationWordAndPermanentRun) {
  TempHome home;
  const fs::path f = home.write(".cache/old.log", "old log");
  struct Case {
    const char* lang;
    const char* word;
    const char* answer;  // null: accepted
  };
  const Case cases[] = {
      {"en", "delete", "Type “DELETE” to confirm permanent deletion."},
      {"en", " DELETE", "Type “DELETE” to confirm permanent deletion."},
      {"en", "SUPPRIMER", "Type “DELETE” to confirm permanent deletion."},
      {"fr", "DELETE", "Saisissez « SUPPRIMER » pour confirmer la suppression définitive."},
      {"fr", "SUPPRIMER ", "Saisissez « SUPPRIMER » pour confirmer la suppression définitive."},
  };
  for (const auto& c : cases) {
    auto out = zembrol::testing::invoke({line("start_cleanup", start_args(items_of(f), "delete", c.word, 5))},
                                        {{"LANGUAGE", c.lang}});
    EXPECT_EQ(out.reply("start_cleanup")["err"], c.answer) << c.lang << " " << c.word;
    EXPECT_TRUE(out.events("cleanup").empty());
  }
  EXPECT_TRUE(fs::exists(f));
  EXPECT_FALSE(fs::exists(home.data_folder() / "history.jsonl"));

  // One run per process: a second start would supersede the first.
  auto out = zembrol::testing::invoke({line("start_cleanup", start_args(items_of(f), "delete", "SUPPRIMER", 6))},
                                      {{"LANGUAGE", "fr"}});
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(out.events("cleanup").size(), 2u);
  out = zembrol::testing::invoke({line("start_cleanup", start_args(Json::array(), "trash", "", 7))},
                                 {{"LANGUAGE", "fr"}});
  EXPECT_EQ(out.events("cleanup").size(), 1u);
  auto lines = journal(home);
  ASSERT_EQ(lines.size(), 2u);
  const std::string& del = lines[0];
  const std::string& empty = lines[1];
  EXPECT_NE(del.find("\"kind\":\"delete\""), std::string::npos) << del;
  EXPECT_EQ(del.find("\"freedBytes\":null"), std::string::npos) << del;
  EXPECT_EQ(empty, R"({"cancelled":false,"dateUnix":T,"done":0,"estimatedBytes":0,"failed":0,"freedBytes":null,"id":T,"items":[],"kind":"trash","skipped":0})");
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/Trash/files/old.log"));
}

TEST(CleanupInvoke, RefusedItemsAndBadArguments) {
  TempHome home;
  const fs::path f = home.write(".cache/a.tmp", "a");
  Json items = items_of(f);
  items[0]["fingerprint"] = "0:1:2:3";
  Json bad = Json::object();
  bad["items"] = Json::parse(R"([{"path":"/x"}])");
  bad["action"] = "trash";
  Json wrong_action = Json::object();
  wrong_action["items"] = Json::array();
  wrong_action["action"] = "shred";
  auto out = zembrol::testing::invoke({line("start_cleanup", start_args(items, "trash", "", 9)),
                                       line("simulate_cleanup", bad), line("simulate_cleanup", wrong_action)},
                                      {{"LANGUAGE", "en"}});
  auto events = out.events("cleanup");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"]["result"]["message"], "Changed since the scan: refresh the list before deleting it.");
  EXPECT_EQ(events[0]["payload"]["result"]["outcome"], "skipped");
  EXPECT_EQ(events[1]["payload"]["report"]["done"], 0);
  auto sims = out.replies("simulate_cleanup");
  ASSERT_EQ(sims.size(), 2u);
  EXPECT_EQ(sims[0]["err"], "invalid args `items` for command `simulate_cleanup`: missing field `fingerprint`");
  EXPECT_EQ(sims[1]["err"],
            "invalid args `action` for command `simulate_cleanup`: unknown variant `shred`, expected `trash` or `delete`");
  EXPECT_TRUE(fs::exists(f));
  // Only the sample taken at start: nothing was removed, so no sample was forced after a cleanup.
  const std::string samples = zembrol::testing::read_text(home.data_folder() / "disk-history.jsonl");
  EXPECT_EQ(std::count(samples.begin(), samples.end(), '\n'), 1) << samples;
}

}  // namespace
