// Cloud folders on a fixture home: which services are found and how, what the scan counts, and
// the re-checks of a freeing request, which frees nothing here; the history line byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"
#include "system/cloud_space.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;
using zembrol::testing::write;

// Used by `Holder` to give the spawned sleep this process's environment.
extern char** environ;

namespace {

// `lstat` fingerprints a symbolic link itself rather than its target. Its return value is ignored,
// so for a missing path the zeroed `st` is what gets fingerprinted.
std::string fingerprint_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return platform::fingerprint(p, st);
}

// Pairs are kept in order, so comparing them also checks the order of `providers`.
std::vector<std::pair<std::string, std::string>> names_and_paths(const std::vector<Provider>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : list) out.emplace_back(p.name, p.path);
  return out;
}

// Unlike `Machine`, this only unsets what it set and never restores an earlier value.
struct Env {
  std::vector<std::string> names;
  void set(const char* name, const std::string& v) {
    names.emplace_back(name);
    ::setenv(name, v.c_str(), 1);
  }
  ~Env() {
    for (const auto& n : names) ::unsetenv(n.c_str());
  }
};

TEST(CloudProviders, EachServiceFoundWhereItsClientSaysFirstOfEqualPathsKept) {
  TempHome home;
  const fs::path h = home.path();
  Env env;
  env.set("OneDrive", (h / "od").string());
  // The same folder, spelt with a trailing slash. Only one entry is expected for the two.
  env.set("OneDriveConsumer", (h / "od").string() + "/");
  for (const char* d : {"od", "Dbx", "Dropbox (Acme)", "Nextcloud", "nc/work", "Cloud/OneDrive", "pCloudDrive",
                        "run/gvfs/google-drive:host=gmail.com,user=ana", "run/gvfs/smb-share:server=nas"})
    fs::create_directories(h / d);
  // Both the personal and the business path are expected, each under the name "Dropbox".
  write(h / ".dropbox/info.json", R"({"personal": {"path": ")" + (h / "Dbx").string() +
                                      R"(", "host": 1}, "business": {"path": ")" + (h / "Dropbox (Acme)").string() + R"("}})");
  // The folder that exists is kept with its trailing slash as written. `nc/gone` does not exist
  // and is dropped.
  write(h / ".config/Nextcloud/nextcloud.cfg",
        "[Accounts]\n0\\Folders\\1\\localPath=" + (h / "nc/work").string() + "/\n0\\Folders\\2\\localPath=" +
            (h / "nc/gone").string() + "\n0\\url=https://cloud.example.org\n");
  // The commented-out line is ignored, and `~` is expanded to the home folder.
  write(h / ".config/onedrive/config", "# sync_dir = \"~/old\"\nsync_dir = \"~/Cloud/OneDrive\"\n");
  // Of these two mounts, only the fuse.rclone one is expected, as Google Drive at its mount point.
  // The nfs mount is not reported.
  std::vector<os::Mount> mounts = {{0, 0, "/", "/mnt/drive", "fuse.rclone", "gdrive:"},
                                   {0, 0, "/", "/mnt/nas", "nfs", "nas:/x"}};

  auto found = cloud_space::providers(mounts);
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(names_and_paths(found),
            (P{{"od", (h / "od").string()},
               {"Dropbox", (h / "Dbx").string()},
               {"Dropbox", (h / "Dropbox (Acme)").string()},
               {"Nextcloud", (h / "nc/work").string() + "/"},
               {"OneDrive", (h / "Cloud/OneDrive").string()},
               {"pCloud Drive", (h / "pCloudDrive").string()},
               {"Google Drive", (h / "run/gvfs/google-drive:host=gmail.com,user=ana").string()},
               {"Google Drive", "/mnt/drive"}}));
  std::vector<bool> network;
  for (const auto& p : found) network.push_back(p.network);
  // The last three entries, pCloud and both Google Drive folders, are expected to be network
  // folders.
  EXPECT_EQ(network, (std::vector<bool>{false, false, false, false, false, true, true, true}));

  // Without the clients' settings, their default folders.
  fs::remove(h / ".dropbox/info.json");
  fs::remove(h / ".config/Nextcloud/nextcloud.cfg");
  fs::remove(h / ".config/onedrive/config");
  fs::create_directories(h / "Dropbox");
  fs::create_directories(h / "MEGA");
  // With the client settings gone, each service's default folder under the home is used. OneDrive
  // is still found from the environment variables, and with no mounts given, /mnt/drive
  // disappears.
  found = cloud_space::providers({});
  EXPECT_EQ(names_and_paths(found), (P{{"od", (h / "od").string()},
                                       {"Dropbox", (h / "Dropbox").string()},
                                       {"Nextcloud", (h / "Nextcloud").string()},
                                       {"pCloud Drive", (h / "pCloudDrive").string()},
                                       {"MEGA", (h / "MEGA").string()},
                                       {"Google Drive", (h / "run/gvfs/google-drive:host=gmail.com,user=ana").string()}}));
}

TEST(CloudScan, CountsLocalFilesNeverNetworkMountsDotNamesOrLinks) {
  TempHome home;
  const fs::path h = home.path();
  // 1000 files of 10 bytes spread over 7 subfolders, which gives localFiles 1000 and localBytes
  // 10000. Progress is reported at 500 and at 1000 files.
  for (int i = 0; i < 1000; ++i) write(h / "Dropbox" / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), "0123456789");
  write(h / "Dropbox/.dropbox.cache/big", std::string(5000, 'c'));
  write(h / "Dropbox/.hidden", "h");
  // The dot-named folder, the dot file and the symbolic link are all left out of the counts.
  fs::create_symlink("/etc", h / "Dropbox/link");
  // pCloud is a network folder, so its 700 bytes are not counted and its stats stay at zero.
  write(h / "pCloudDrive/remote", std::string(700, 'r'));

  std::vector<Json> events;
  cloud_space::scan(Cancel::never(), [&](const CloudEvent& e) { events.push_back(cloud_space::to_json(e)); });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["kind"], "progress");
  EXPECT_EQ(events[0]["files"], 500);
  EXPECT_EQ(events[1]["files"], 1000);
  EXPECT_TRUE(events[1]["current"].get<std::string>().starts_with((h / "Dropbox/d").string()));
  EXPECT_EQ(events[2].dump(),
            R"({"kind":"done","supported":false,"providers":[{"name":"Dropbox","path":)" +
                Json((h / "Dropbox").string()).dump() + R"(},{"name":"pCloud Drive","path":)" +
                Json((h / "pCloudDrive").string()).dump() +
                R"(}],"stats":[{"localBytes":10000,"localFiles":1000,"onlineFiles":0},{"localBytes":0,"localFiles":0,"onlineFiles":0}],"files":[],"truncated":false})");

  // Cancelled before it starts: not even the end is told.
  Slot slot;
  // A token that is already cancelled when the scan begins.
  Cancel cancelled = slot.start(4);
  slot.cancel();
  events.clear();
  cloud_space::scan(cancelled, [&](const CloudEvent& e) { events.push_back(cloud_space::to_json(e)); });
  EXPECT_TRUE(events.empty());
}

// A real process holding the file open: sleep, with the file as its standard input.
struct Holder {
  pid_t pid = -1;
  explicit Holder(const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file becomes descriptor 0, opened read-only, so sleep holds it open for as long as it
    // runs.
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::string fd0 = "/proc/" + std::to_string(pid) + "/fd/0";
    // Waits at most 2 s until /proc shows the child holding the file. `ec` absorbs the errors that
    // occur while the /proc entry does not exist yet.
    for (int i = 0; i < 200 && fs::read_symlink(fd0, ec) != file; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Kills and reaps the process, so the file is no longer held after the test.
  ~Holder() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::error_code ec;
};

TEST(CloudFree, EveryItemIsReCheckedAndNothingIsFreed) {
  TempHome home;
  const fs::path h = home.path();
  const fs::path local = h / "Dropbox/report.pdf";
  const fs::path changed = h / "Dropbox/changed.txt";
  const fs::path held = h / "Dropbox/held.txt";
  const fs::path outside = h / "Documents/a.txt";
  write(local, std::string(300000, 'p'));
  write(changed, "before");
  write(held, "open");
  write(outside, "x");
  fs::create_symlink(local, h / "Dropbox/link.pdf");
  // Taken before the rewrite, so this fingerprint no longer matches when `free` checks it again.
  const std::string changed_print = fingerprint_of(changed);
  write(changed, "after, longer");
  // The held file is open in a process named sleep, and that name appears in the refusal message.
  Holder holder(held);

  // Each item hits a different check. The missing path is not found whatever its fingerprint. The
  // Dropbox folder itself, the link and the file in Documents are all outside a synced folder.
  const std::vector<FreeItem> items = {
      {local.string(), fingerprint_of(local)},
      {(h / "Dropbox/gone").string(), "0:1:2:3"},
      {(h / "Dropbox").string(), fingerprint_of(h / "Dropbox")},
      {(h / "Dropbox/link.pdf").string(), fingerprint_of(h / "Dropbox/link.pdf")},
      {outside.string(), fingerprint_of(outside)},
      {changed.string(), changed_print},
      {held.string(), fingerprint_of(held)},
  };
  struct Expected {
    const char* outcome;
    const char* en;
    const char* fr;
  } expected[] = {
      {"failed", "File not managed by the sync service.", "Fichier non géré par le service de synchronisation."},
      {"skipped", "File not found.", "Fichier introuvable."},
      {"skipped", "Not in a synced folder.", "Hors d'un dossier synchronisé."},
      {"skipped", "Not in a synced folder.", "Hors d'un dossier synchronisé."},
      {"skipped", "Not in a synced folder.", "Hors d'un dossier synchronisé."},
      {"skipped", "Changed since the scan: refresh the list.", "Modifié depuis l'analyse : actualisez la liste."},
      {"skipped", "Open in sleep: close it first.", "Ouvert par sleep : fermez-le d'abord."},
  };
  for (const char* language : {"en", "fr"}) {
    i18n::set(language);
    std::vector<std::size_t> told;
    // The callback is told about every item, in order, including the refused ones.
    FreeReport r = cloud_space::free(items, Cancel::never(), [&](std::size_t i, const FreedItem&) { told.push_back(i); });
    EXPECT_EQ(told, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(r.items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(cloud_space::to_json(r.items[i]).dump(),
                R"({"path":)" + Json(items[i].path).dump() + R"(,"outcome":")" + expected[i].outcome +
                    R"(","message":")" + (std::string(language) == "en" ? expected[i].en : expected[i].fr) +
                    R"(","allocated":0})")
          << language << " #" << i;
    }
    // Nothing freed, nothing requested and no bytes, so the sum is 0.
    EXPECT_EQ(r.freed + r.requested + r.freedBytes, 0u);
    EXPECT_FALSE(r.cancelled);
  }
  i18n::set("en");
  EXPECT_EQ(fs::file_size(local), 300000u) << "nothing is changed";

  // Cancelled: every item is still reported, as not handled.
  Slot slot;
  // Cancelled before `free` starts.
  Cancel cancel = slot.start(9);
  slot.cancel();
  FreeReport r = cloud_space::free({items[0], items[1]}, cancel, [](std::size_t, const FreedItem&) {});
  EXPECT_TRUE(r.cancelled);
  for (const auto& i : r.items) EXPECT_EQ(i.message, "Cancelled before processing.");
}

TEST(CloudInvoke, FreeingJournalsItsReportAndAScanReportsUnderItsId) {
  TempHome home;
  const fs::path file = home.write("Nextcloud/photo.jpg", std::string(262144, 'j'));
  Json item = Json::object();
  item["path"] = file.string();
  item["fingerprint"] = fingerprint_of(file);
  Json args = Json::object();
  args["items"] = Json::array({item});
  args["opId"] = 12;
  Json bare = Json::array({file.string(), fingerprint_of(file)});
  Json bad_args = Json::object();
  bad_args["items"] = Json::array({Json::array({file.string()})});
  bad_args["opId"] = 13;
  auto line = [](const char* cmd, const Json& a) { return R"({"cmd":")" + std::string(cmd) + R"(","args":)" + a.dump() + "}"; };

  // Three requests in one run. An empty selection is refused. An item that is an array of one text
  // fails argument parsing. The valid request is accepted, and its reply is `ok: null`.
  auto out = zembrol::testing::invoke({R"({"cmd":"start_cloud_free","args":{"items":[],"opId":11}})",
                                       line("start_cloud_free", bad_args), line("start_cloud_free", args)},
                                      {{"LANGUAGE", "en"}});
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  auto replies = out.replies("start_cloud_free");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].dump(), R"({"cmd":"start_cloud_free","err":"Choose at least one file."})");
  EXPECT_EQ(replies[1]["err"], "invalid args `items` for command `start_cloud_free`: invalid length 1, expected struct FreeItem with 2 elements");
  EXPECT_EQ(replies[2].dump(), R"({"cmd":"start_cloud_free","ok":null})");

  // In the events the keys come out in alphabetical order, unlike the `to_json` dumps in the test
  // above.
  const std::string result = R"({"allocated":0,"message":"File not managed by the sync service.","outcome":"failed","path":)" +
                             Json(file.string()).dump() + "}";
  auto freeing = out.events("cloud-free");
  ASSERT_EQ(freeing.size(), 2u);
  EXPECT_EQ(freeing[0]["payload"].dump(), R"({"index":0,"kind":"item","opId":12,"result":)" + result + "}");
  // The free space before and after depends on the disk, so those two values are read back and
  // spliced into the expected text.
  const Json& done = freeing[1]["payload"];
  ASSERT_TRUE(done["freeBefore"].is_number_unsigned());
  EXPECT_EQ(done.dump(), R"({"freeAfter":)" + done["freeAfter"].dump() + R"(,"freeBefore":)" + done["freeBefore"].dump() +
                             R"(,"kind":"done","opId":12,"report":{"cancelled":false,"freed":0,"freedBytes":0,"items":[)" +
                             result + R"(],"requested":0}})");

  std::ifstream journal(home.data_folder() / "history.jsonl");
  std::string history;
  std::getline(journal, history);
  // The date and id vary from run to run, so they are taken from the parsed line and spliced into
  // the byte-for-byte comparison.
  Json parsed = *parse_json(history);
  EXPECT_EQ(history, R"({"cancelled":false,"dateUnix":)" + parsed["dateUnix"].dump() + R"(,"done":0,"freeAfter":)" +
                         done["freeAfter"].dump() + R"(,"freeBefore":)" + done["freeBefore"].dump() +
                         R"(,"freedBytes":0,"id":)" + parsed["id"].dump() + R"(,"items":[)" + result +
                         R"(],"kind":"cloud","requested":0})");
  // Only the accepted request wrote a history line.
  EXPECT_FALSE(std::getline(journal, history)) << "one line: the refused requests journal nothing";

  out = zembrol::testing::invoke({R"({"cmd":"start_cloud_scan","args":{"scanId":30}})"});
  auto scans = out.events("cloud-space");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0]["payload"]["scanId"], 30);
  // The scan finds the 262144-byte photo in the Nextcloud folder and counts it locally.
  EXPECT_EQ(scans[0]["payload"]["stats"].dump(), R"([{"localBytes":262144,"localFiles":1,"onlineFiles":0}])");

  // The same request as a pair of texts, in French.
  args["items"] = Json::array({bare});
  // The pair of path and fingerprint is accepted like the object form, and the message comes back
  // in French.
  out = zembrol::testing::invoke({line("start_cloud_free", args)}, {{"LANGUAGE", "fr"}});
  ASSERT_EQ(out.events("cloud-free").size(), 2u);
  EXPECT_EQ(out.events("cloud-free")[0]["payload"]["result"]["message"], "Fichier non géré par le service de synchronisation.");
}

}  // namespace
