// The explorer's commands end to end through zembrol-invoke, on fixture trees in a private HOME.
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;

using Session = testing::InvokeSession;

// Builds the {"path": ...} argument object that most item commands take.
Json path_arg(const fs::path& p) { return Json{{"path", p.string()}}; }

// Keeps the object's own key order, so the tests can check the serialized field order.
std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// The order every entry object must have, in listings, app_entry and large_files alike. properties
// appends four more keys after these.
const std::vector<std::string> entry_keys = {"name",     "path",       "kind",         "allocated",   "logical",
                                             "files",    "dirs",       "denied",       "cloudOnly",   "hidden",
                                             "extension", "modifiedUnix", "createdUnix", "risk",      "fingerprint",
                                             "symlinkTarget"};

std::uint64_t own(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_size);
}

// Builds the expected fingerprint text: "0:", the path hash, the modification time in nanoseconds,
// and the length, with 0 for a folder. A file with mtime 1 s 5 ns and 5 bytes ends in
// ":1000000005:5".
std::string expected_fingerprint(const fs::path& p, bool folder) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  const std::uint64_t ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return "0:" + std::to_string(platform::path_hash(p)) + ":" + std::to_string(ns) + ":" +
         std::to_string(folder ? 0 : st.st_size);
}

class Items : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path app = home.path() / "Projects/app";

  void SetUp() override {
    // The project folder holds main.c (5 bytes), .gitignore (2), Data.DB (1), sub/inner.txt (3), a
    // .git folder, a link to sub and a FIFO: seven entries.
    home.write("Projects/app/main.c", "hello");
    home.write("Projects/app/.gitignore", "x\n");
    home.write("Projects/app/Data.DB", "d");
    home.write("Projects/app/sub/inner.txt", "123");
    fs::create_directories(app / ".git");
    fs::create_directory_symlink("sub", app / "link");
    ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0600), 0);
  }

  std::map<std::string, Json> by_name(const Json& entries) {
    std::map<std::string, Json> m;
    for (const auto& e : entries) m[e["name"].get<std::string>()] = e;
    return m;
  }
};

TEST_F(Items, ListDirectoryEntriesKeysRiskAndFingerprints) {
  Session s;
  s.call("set_language", {{"choice", "en"}});
  // No scan has run, so the listing reports measured false and the folders carry no totals.
  Json r = s.call("list_directory", path_arg(app));
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const Json& l = r["ok"];
  EXPECT_EQ(keys_of(l), (std::vector<std::string>{"path", "parent", "entries", "measured", "unreadable", "risk"}));
  EXPECT_EQ(l["path"], app.string());
  EXPECT_EQ(l["parent"], (home.path() / "Projects").string());
  EXPECT_EQ(l["measured"], false);
  EXPECT_EQ(l["unreadable"], 0u);
  EXPECT_EQ(l["risk"]["level"], "prudence");
  EXPECT_EQ(l["risk"]["reason"], "Development project: sources and configuration");

  auto e = by_name(l["entries"]);
  ASSERT_EQ(e.size(), 7u) << l["entries"].dump();
  for (const auto& [name, entry] : e) EXPECT_EQ(keys_of(entry), entry_keys) << name;

  const Json& c = e["main.c"];
  EXPECT_EQ(c["path"], (app / "main.c").string());
  EXPECT_EQ(c["kind"], "file");
  EXPECT_EQ(c["allocated"], 5u);
  EXPECT_EQ(c["logical"], 5u);
  EXPECT_EQ(c["files"], nullptr);
  EXPECT_EQ(c["extension"], "c");
  EXPECT_EQ(c["hidden"], false);
  EXPECT_EQ(c["cloudOnly"], false);
  EXPECT_TRUE(c["modifiedUnix"].is_number_integer());
  EXPECT_EQ(c["risk"].dump(),
            R"({"level":"prudence","reason":"Development project: sources and configuration","cloud":false})");
  EXPECT_EQ(c["fingerprint"], expected_fingerprint(app / "main.c", false));
  EXPECT_EQ(c["symlinkTarget"], nullptr);

  EXPECT_EQ(e[".gitignore"]["hidden"], true);
  EXPECT_EQ(e[".gitignore"]["extension"], "");
  EXPECT_EQ(e["Data.DB"]["extension"], "db");
  EXPECT_EQ(e["Data.DB"]["risk"]["reason"], "Database: may contain unique information");

  const Json& sub = e["sub"];
  EXPECT_EQ(sub["kind"], "dir");
  // Without a scan, a folder's sizes and counts are null while denied stays 0.
  EXPECT_EQ(sub["allocated"], nullptr);
  EXPECT_EQ(sub["logical"], nullptr);
  EXPECT_EQ(sub["dirs"], nullptr);
  EXPECT_EQ(sub["denied"], 0u);
  EXPECT_EQ(sub["fingerprint"], expected_fingerprint(app / "sub", true));

  const Json& link = e["link"];
  EXPECT_EQ(link["kind"], "symlink");
  EXPECT_EQ(link["symlinkTarget"], "sub");
  // A link is listed as a link and not followed. Its allocated size is the length of its target
  // text "sub", 3 bytes.
  EXPECT_EQ(link["allocated"], 3u);
  EXPECT_EQ(link["files"], nullptr);
  EXPECT_EQ(link["extension"], "");

  EXPECT_EQ(e[".git"]["risk"]["level"], "protege");
  EXPECT_EQ(e[".git"]["risk"]["reason"], "Git history of a project");

  // The FIFO is listed from its metadata alone; opening it would wait for a writer forever.
  EXPECT_EQ(e["pipe"]["kind"], "file");
  EXPECT_EQ(e["pipe"]["allocated"], 0u);
}

TEST_F(Items, ListDirectoryRefusals) {
  Session s;
  s.call("set_language", {{"choice", "en"}});
  EXPECT_EQ(s.call("list_directory", path_arg(app / "main.c"))["err"], "This path is not a folder.");
  // A link to a folder is refused like a file, since links are not followed.
  EXPECT_EQ(s.call("list_directory", path_arg(app / "link"))["err"], "This path is not a folder.");
  EXPECT_EQ(s.call("list_directory", path_arg(app / "gone"))["err"],
            (app / "gone").string() + " : No such file or directory (os error 2)");
  s.call("set_language", {{"choice", "fr"}});
  EXPECT_EQ(s.call("list_directory", path_arg(app / "main.c"))["err"], "Ce chemin n'est pas un dossier.");
  EXPECT_EQ(s.call("reveal_in_file_manager", path_arg(app / "gone"))["err"], "Cet élément n'existe plus.");
  EXPECT_EQ(s.call("app_entry", path_arg(app / "gone"))["err"], "Application introuvable.");
  // The file-system root is listable, and its parent is null.
  Json root = s.call("list_directory", path_arg("/"));
  ASSERT_TRUE(root.contains("ok"));
  EXPECT_EQ(root["ok"]["parent"], nullptr);
}

TEST_F(Items, PropertiesOfAFileAFolderALinkAndAFifo) {
  fs::permissions(app / "main.c", fs::perms(0640), fs::perm_options::replace);
  // The extra hard link raises the link count of main.c to 2.
  fs::create_hard_link(app / "main.c", app / "sub/main-again.c");
  fs::create_symlink("nowhere", app / "dangling");
  Session s;

  Json f = s.call("properties", path_arg(app / "main.c"));
  ASSERT_TRUE(f.contains("ok")) << f.dump();
  std::vector<std::string> keys = entry_keys;
  // properties returns the entry keys followed by these four, in this order.
  for (const char* k : {"accessedUnix", "mode", "hardLinks", "readable"}) keys.push_back(k);
  EXPECT_EQ(keys_of(f["ok"]), keys);
  EXPECT_EQ(f["ok"]["kind"], "file");
  EXPECT_EQ(f["ok"]["mode"], "rw-r-----");
  EXPECT_EQ(f["ok"]["hardLinks"], 2u);
  EXPECT_EQ(f["ok"]["readable"], true);
  EXPECT_TRUE(f["ok"]["accessedUnix"].is_number_integer());
  EXPECT_EQ(f["ok"]["fingerprint"], expected_fingerprint(app / "main.c", false));

  Json d = s.call("properties", path_arg(app / "sub"));
  ASSERT_TRUE(d.contains("ok")) << d.dump();
  EXPECT_EQ(d["ok"]["kind"], "dir");
  EXPECT_EQ(d["ok"]["readable"], true);
  EXPECT_EQ(d["ok"]["allocated"], nullptr);

  Json l = s.call("properties", path_arg(app / "dangling"));
  ASSERT_TRUE(l.contains("ok")) << l.dump();
  EXPECT_EQ(l["ok"]["kind"], "symlink");
  EXPECT_EQ(l["ok"]["symlinkTarget"], "nowhere");
  EXPECT_EQ(l["ok"]["readable"], true);
  // A symbolic link's own mode is reported, which on Linux is always all permissions.
  EXPECT_EQ(l["ok"]["mode"], "rwxrwxrwx");

  // Judged by its access rights: nothing opens it.
  Json p = s.call("properties", path_arg(app / "pipe"));
  ASSERT_TRUE(p.contains("ok")) << p.dump();
  EXPECT_EQ(p["ok"]["kind"], "file");
  EXPECT_EQ(p["ok"]["mode"], "rw-------");

  EXPECT_EQ(s.call("properties", path_arg(app / "gone"))["err"],
            (app / "gone").string() + " : No such file or directory (os error 2)");
}

TEST_F(Items, AppEntryMeasuresAFolderTheIndexDoesNotKnow) {
  Session s;
  Json r = s.call("app_entry", path_arg(app));
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(keys_of(r["ok"]), entry_keys);
  // main.c, .gitignore, Data.DB, sub/inner.txt, the link's own length and the folders' own lengths.
  EXPECT_EQ(r["ok"]["allocated"], 5u + 2 + 1 + 3 + 3 + own(app) + own(app / "sub") + own(app / ".git"));
  EXPECT_EQ(r["ok"]["logical"], nullptr);
  EXPECT_EQ(r["ok"]["files"], nullptr);
}

TEST_F(Items, LargeFilesAndFolderTotalsAfterAScan) {
  const fs::path media = home.path() / "Projects/media";
  home.write("Projects/media/one.iso", std::string(11u << 20, 'a'));
  home.write("Projects/media/two.MKV", std::string(12u << 20, 'b'));
  home.write("Projects/media/three.bin", std::string(13u << 20, 'c'));
  Session s;
  s.call("set_language", {{"choice", "en"}});
  // Without a scan there is no index to take large files from, so the command refuses.
  EXPECT_EQ(s.call("large_files", {{"minBytes", 0}, {"limit", 100}})["err"], "Run a storage scan first.");
  // Measured before the scan, to compare with the scanner's total for the same folder later.
  const Json measured = s.call("app_entry", path_arg(app))["ok"]["allocated"];

  ASSERT_EQ(s.call("start_tree_scan", {{"root", (home.path() / "Projects").string()}, {"scanId", 3}})["ok"], nullptr);
  // Waits for the scan's final event, whether done or error, before using the index.
  Json done = s.event("tree-scan", [](const Json& p) { return p["kind"] == "done" || p["kind"] == "error"; });
  ASSERT_EQ(done["kind"], "done") << done.dump();

  fs::remove(media / "three.bin");
  Json all = s.call("large_files", {{"minBytes", 0}, {"limit", 100}});
  ASSERT_TRUE(all.contains("ok")) << all.dump();
  // Files no longer on disk are left out, and the others come by size in descending order: two.MKV
  // (12 MiB) before one.iso (11 MiB).
  ASSERT_EQ(all["ok"].size(), 2u) << "a file removed since the scan drops out";
  EXPECT_EQ(keys_of(all["ok"][0]), entry_keys);
  EXPECT_EQ(all["ok"][0]["name"], "two.MKV");
  EXPECT_EQ(all["ok"][0]["extension"], "mkv");
  EXPECT_EQ(all["ok"][0]["logical"], 12u << 20);
  EXPECT_EQ(all["ok"][1]["name"], "one.iso");

  // The removed file still takes one of the two places: it is not replaced.
  Json two = s.call("large_files", {{"minBytes", 0}, {"limit", 2}});
  ASSERT_EQ(two["ok"].size(), 1u);
  EXPECT_EQ(two["ok"][0]["name"], "two.MKV");
  // minBytes is inclusive: 12 MiB keeps two.MKV, and only the removed file was larger.
  EXPECT_EQ(s.call("large_files", {{"minBytes", 12u << 20}, {"limit", 100}})["ok"].size(), 1u);
  EXPECT_EQ(s.call("large_files", {{"minBytes", 0}, {"limit", 0}})["ok"], Json::array());

  Json listing = s.call("list_directory", path_arg(home.path() / "Projects"));
  ASSERT_TRUE(listing.contains("ok")) << listing.dump();
  EXPECT_EQ(listing["ok"]["measured"], true);
  auto e = by_name(listing["ok"]["entries"]);
  // After the scan, app's totals come from the index: logical 5+2+1+3+3 = 14 bytes, and dirs 2 for
  // sub and .git.
  EXPECT_EQ(e["app"]["logical"], 5u + 2 + 1 + 3 + 3);
  EXPECT_EQ(e["app"]["dirs"], 2u);
  EXPECT_TRUE(e["app"]["files"].is_number_unsigned());
  // The scanner and the size measure count alike.
  EXPECT_EQ(e["app"]["allocated"], measured);
  EXPECT_EQ(e["media"]["logical"], (11u + 12 + 13) << 20);

  // A folder made after the scan: covered, but without totals.
  fs::create_directory(home.path() / "Projects/new");
  Json after = s.call("list_directory", path_arg(home.path() / "Projects"));
  auto e2 = by_name(after["ok"]["entries"]);
  // A folder made after the scan lies under a scanned root but has no record, so its sizes stay
  // null.
  EXPECT_EQ(e2["new"]["allocated"], nullptr);
  EXPECT_EQ(e2["new"]["denied"], 0u);
}

TEST_F(Items, LocationsOfATemporaryHome) {
  // The desktop folder is renamed through user-dirs.dirs, and list[2] must follow it to "Bureau".
  home.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  fs::create_directories(home.path() / "Documents");
  const fs::path gone = home.path() / "OneDriveGone";
  ::setenv("OneDrive", gone.c_str(), 1);
  Session s;
  ::unsetenv("OneDrive");
  s.call("set_language", {{"choice", "fr"}});
  Json r = s.call("list_locations");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const Json& list = r["ok"];
  std::vector<std::string> keys;
  for (const auto& l : list) keys.push_back(l["key"]);
  ASSERT_GE(keys.size(), 10u);
  keys.resize(10);
  // The first ten tiles come in a fixed order, and the rest are volumes. A projects tile's key
  // carries its folder name after the colon.
  EXPECT_EQ(keys, (std::vector<std::string>{"downloads", "documents", "desktop", "pictures", "movies", "music",
                                            "library", "projects:Projects", "home", "data"}));
  for (std::size_t i = 10; i < list.size(); ++i) EXPECT_EQ(list[i]["kind"], "volume");

  EXPECT_EQ(keys_of(list[0]), (std::vector<std::string>{"key", "name", "path", "kind", "exists", "disk"}));
  EXPECT_EQ(list[0]["name"], "Téléchargements");
  EXPECT_EQ(list[0]["path"], (home.path() / "Downloads").string());
  // A location whose folder is absent is still listed, with exists false and no disk figures.
  EXPECT_EQ(list[0]["exists"], false);
  EXPECT_EQ(list[0]["disk"], nullptr);
  EXPECT_EQ(list[1]["exists"], true);
  EXPECT_EQ(list[2]["path"], (home.path() / "Bureau").string());
  EXPECT_EQ(list[4]["name"], "Vidéos");
  EXPECT_EQ(list[6]["path"], (home.path() / ".local/share").string());
  EXPECT_EQ(list[6]["kind"], "library");
  EXPECT_EQ(list[7]["name"], "Projects");
  EXPECT_EQ(list[7]["kind"], "projects");
  EXPECT_EQ(list[8]["name"], "Dossier personnel");
  EXPECT_EQ(list[8]["path"], home.path().string());
  EXPECT_EQ(list[9]["path"], "/");
  EXPECT_EQ(list[9]["kind"], "disk");
  const Json& disk = list[9]["disk"];
  ASSERT_TRUE(disk.is_object()) << list[9].dump();
  EXPECT_EQ(keys_of(disk), (std::vector<std::string>{"totalBytes", "usedBytes", "availableBytes"}));
  // The disk figures are consistent: used plus available equals the total.
  EXPECT_EQ(disk["usedBytes"].get<std::uint64_t>() + disk["availableBytes"].get<std::uint64_t>(),
            disk["totalBytes"].get<std::uint64_t>());

  // Linux names for the Linux folders, in both languages.
  EXPECT_EQ(list[6]["name"], "Données d’applications (.local/share)");
  s.call("set_language", {{"choice", "en"}});
  Json en = s.call("list_locations")["ok"];
  EXPECT_EQ(en[4]["name"], "Videos");
  EXPECT_EQ(en[6]["name"], "App data (.local/share)");

  // A projects folder deleted since: its tile goes.
  fs::remove_all(home.path() / "Projects");
  // The projects tile is rebuilt on each call, so it disappears once its folder is removed.
  Json again = s.call("list_locations");
  for (const auto& l : again["ok"]) EXPECT_NE(l["kind"], "projects");
}

}  // namespace
}  // namespace zembrol
