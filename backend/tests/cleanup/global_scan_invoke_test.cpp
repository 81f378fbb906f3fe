// The global cleanup end to end through zembrol-invoke: a deep scan of a fixture home with its
// events byte for byte, then the items the interface ticks through the dry run, the cleanup and
// the journal.
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;
using zembrol::testing::build_tree;
using zembrol::testing::set_age;

namespace {

// The machine's own /var/tmp is hidden behind an empty tmpfs, in a mount namespace of this test.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

constexpr std::int64_t day = 86400;
const char* cache_reason = "Cache or log the app can recreate";

// The && means no mount is even attempted when the private namespace could not be entered.
bool hide_var_tmp() { return private_mounts && ::mount("tmpfs", "/var/tmp", "tmpfs", 0, "size=1m") == 0; }

// Builds one request line for invoke in the form {"cmd": ..., "args": ...}.
std::string line(const std::string& cmd, const Json& args) {
  Json l = Json::object();
  l["cmd"] = cmd;
  l["args"] = args;
  return l.dump();
}

struct statx meta(const fs::path& p) {
  struct statx m {};
  // Links are measured as themselves. The birth time is asked for but may be missing, which
  // candidate checks through stx_mask.
  EXPECT_EQ(::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &m), 0) << p;
  return m;
}

// What the scan measures for a folder: its own entry and everything below it, each with its
// length (the fixture holds no sparse file below a folder).
std::uint64_t tree_bytes(const fs::path& p) {
  // For example, a folder of size S holding two files of 3 and 4 bytes gives S + 7.
  std::uint64_t total = meta(p).stx_size;
  for (const auto& e : fs::recursive_directory_iterator(p)) total += meta(e.path()).stx_size;
  return total;
}

// The candidate as the test reads it from the disk, keys in byte order as the event holds them.
Json candidate(const fs::path& p, const std::string& category, const Json& note, bool recommended, const char* level,
               const std::string& reason) {
  const auto m = meta(p);
  const bool dir = S_ISDIR(m.stx_mode);
  Json c = Json::object();
  // Files use their allocated size; folders use the summed lengths from tree_bytes.
  c["allocated"] = dir ? tree_bytes(p) : platform::allocated_size(m);
  c["category"] = category;
  c["cloudOnly"] = false;
  // createdUnix is null when the filesystem gives no birth time.
  c["createdUnix"] = (m.stx_mask & STATX_BTIME) ? Json(m.stx_btime.tv_sec) : Json(nullptr);
  c["denied"] = 0;
  c["dirs"] = nullptr;
  std::string ext = dir ? "" : p.extension().string();
  // "big.zip" gives ".zip" and then "zip". Folders and names without a dot give "".
  c["extension"] = ext.empty() ? "" : ext.substr(1);
  c["files"] = nullptr;
  c["fingerprint"] = platform::fingerprint(p, m);
  c["hidden"] = false;
  c["kind"] = dir ? "dir" : "file";
  c["logical"] = dir ? Json(nullptr) : Json(m.stx_size);
  c["modifiedUnix"] = m.stx_mtime.tv_sec;
  c["name"] = p.filename().string();
  c["note"] = note;
  c["path"] = p.string();
  c["recommended"] = recommended;
  Json risk = Json::object();
  risk["cloud"] = false;
  risk["level"] = level;
  risk["reason"] = reason;
  c["risk"] = risk;
  c["symlinkTarget"] = nullptr;
  return c;
}

Json category(const std::string& id, std::vector<Json> candidates, std::uint64_t scan_id) {
  // Largest allocated size first. The sort is stable, so equal sizes keep the order in which the
  // expected candidates are listed.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Json& a, const Json& b) { return a["allocated"].get<std::uint64_t>() > b["allocated"].get<std::uint64_t>(); });
  std::uint64_t total = 0;
  for (const auto& c : candidates) total += c["allocated"].get<std::uint64_t>();
  Json e = Json::object();
  e["candidates"] = candidates;
  e["id"] = id;
  e["kind"] = "category";
  e["scanId"] = scan_id;
  e["totalBytes"] = total;
  e["truncated"] = false;
  Json out = Json::object();
  out["event"] = "global-scan";
  out["payload"] = e;
  return out;
}

// Expected note text, for example days_note(4) gives "Not modified for 4 days".
std::string days_note(int n) { return "Not modified for " + std::to_string(n) + " days"; }

}  // namespace

TEST(GlobalScanInvoke, DeepScanEventsThenTheTickedItemsThroughTheCleanup) {
  if (!hide_var_tmp()) GTEST_SKIP() << "cannot mount a tmpfs over /var/tmp here";
  TempHome home;
  const fs::path h = home.path();
  // tmp/new.txt stays young while tmp/old.txt is aged two days. Only old.txt is expected in
  // user_caches, and new.txt must survive the cleanup.
  build_tree(h, {"tmp/old.txt", "tmp/new.txt", ".cache/thumbnails/normal/a.png", ".cache/fontconfig/x.cache-8",
                 ".gradle/caches/modules/m.jar", "Projects/app/Cargo.toml", "Projects/app/target/debug/app",
                 "Downloads/setup.deb", "Downloads/report.pdf", ".config/Cursor/User/globalStorage/state.vscdb.corrupted.1"});
  // 2 MiB passes the archiveMinMib of 1 set in the config below.
  zembrol::testing::write(h / "Documents/big.zip", std::string(2 * 1048576, 'z'));
  set_age(h / "tmp/old.txt", 2 * day);
  set_age(h / "Projects/app/target", 3 * day + 60);
  set_age(h / "Downloads/report.pdf", 100 * day + 60);
  set_age(h / "Downloads/setup.deb", 4 * day + 60);
  set_age(h / "Documents/big.zip", 7 * day + 60);
  // TMPDIR points the temp category at the fixture's tmp folder, and LANGUAGE makes every reason
  // and note English.
  const std::map<std::string, std::string> env = {{"LANGUAGE", "en"}, {"TMPDIR", (h / "tmp").string()}};

  Json deep = Json::parse(R"({"categories":["dev_caches","user_caches","build_artifacts","installers","archives",
      "old_downloads","corrupted_dbs"],"archiveMinMib":1})");
  Json args = Json::object();
  args["config"] = deep;
  args["scanId"] = 9;
  auto out = zembrol::testing::invoke({line("start_global_scan", args)}, env);
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(out.reply("start_global_scan").dump(), R"({"cmd":"start_global_scan","ok":null})");

  const auto events = out.events("global-scan");
  // One started event, one event per category (seven here), and one done event.
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0].dump(),
            R"({"event":"global-scan","payload":{"categories":["dev_caches","user_caches","build_artifacts","installers","archives","old_downloads","corrupted_dbs"],"kind":"started","scanId":9}})");
  const std::vector<Json> expected = {
      category("dev_caches", {candidate(h / ".gradle/caches", "dev_caches", nullptr, true, "cache", cache_reason)}, 9),
      category("user_caches",
               {candidate(h / "tmp/old.txt", "user_caches", nullptr, true, "cache", cache_reason),
                candidate(h / ".cache/thumbnails", "user_caches", nullptr, true, "cache", cache_reason),
                candidate(h / ".cache/fontconfig", "user_caches", nullptr, true, "cache", cache_reason)},
               9),
      category("build_artifacts",
               {candidate(h / "Projects/app/target", "build_artifacts", "app · target · recreated by cargo build", true,
                          "cache", "Cargo build artifacts, recreated by cargo build")},
               9),
      category("installers",
               {candidate(h / "Downloads/setup.deb", "installers", days_note(4), false, "personnel",
                          "Personal data: check it yourself")},
               9),
      category("archives",
               {candidate(h / "Documents/big.zip", "archives", days_note(7), false, "personnel",
                          "Personal data: check it yourself")},
               9),
      category("old_downloads",
               {candidate(h / "Downloads/report.pdf", "old_downloads", days_note(100), false, "personnel",
                          "Personal data: check it yourself")},
               9),
      category("corrupted_dbs",
               {candidate(h / ".config/Cursor/User/globalStorage/state.vscdb.corrupted.1", "corrupted_dbs",
                          "Review by hand", false, "protege",
                          "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)")},
               9),
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i + 1].dump(), expected[i].dump()) << i;
  EXPECT_EQ(events[8].dump(), R"({"event":"global-scan","payload":{"kind":"done","scanId":9}})");

  // What the screen ticks: recommended and not protected.
  Json items = Json::array();
  // Skips the first (started) and last (done) events, which carry no candidates.
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    for (const auto& c : events[i]["payload"]["candidates"])
      if (c["recommended"] == true && c["risk"]["level"] != "protege")
        items.push_back(Json{{"path", c["path"]}, {"fingerprint", c["fingerprint"]}});
  // Five items: .gradle/caches, tmp/old.txt, the two .cache folders and the cargo target.
  // Everything else is either not recommended or protected.
  ASSERT_EQ(items.size(), 5u);
  Json simulate = Json::object();
  simulate["items"] = items;
  simulate["action"] = "trash";
  Json start = simulate;
  // The trash action is run with an empty confirmation word and is expected to proceed for all
  // five items.
  start["confirmation"] = "";
  start["opId"] = 11;
  // Both commands run in one invoke, so the dry run sees the files before the cleanup removes
  // them.
  out = zembrol::testing::invoke({line("simulate_cleanup", simulate), line("start_cleanup", start)}, env);
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  const Json sim = out.reply("simulate_cleanup")["ok"];
  EXPECT_EQ(sim["allowed"], 5) << sim.dump();
  EXPECT_EQ(sim["refused"], 0);

  std::ifstream journal(home.data_folder() / "history.jsonl");
  std::string text;
  ASSERT_TRUE(std::getline(journal, text));
  Json entry = Json::parse(text);
  EXPECT_EQ(entry["kind"], "trash");
  EXPECT_EQ(entry["done"], 5);
  EXPECT_EQ(entry["failed"], 0);
  std::uint64_t estimated = 0;
  // The journal lists the items in the order they were sent, and every one is gone from the disk.
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(entry["items"][i]["path"], items[i]["path"]);
    EXPECT_EQ(entry["items"][i]["outcome"], "done");
    estimated += entry["items"][i]["allocated"].get<std::uint64_t>();
    EXPECT_FALSE(fs::exists(items[i]["path"].get<std::string>()));
  }
  // estimatedBytes is the sum of the per-item allocated sizes.
  EXPECT_EQ(entry["estimatedBytes"], estimated);
  EXPECT_TRUE(fs::exists(h / "tmp/new.txt"));
  EXPECT_FALSE(std::getline(journal, text)) << "one journal line only: the scan writes none";
}

