/*
 * Checks the path risk classifier rule by rule. `expect_cases` runs every case in French and then
 * English through two routes: `classify` on the whole path, and `as_listed`, which builds a
 * `FolderRisk` for the parent folder and asks it about the last name. Both routes must give the
 * same level, cloud flag and exact reason text. The Roots tests pin the size of each Linux and
 * Windows table and selected entries, and check that `Roots::system` adds moved user folders,
 * trash and OneDrive variables. The remaining tests cover the component-wise `paths` helpers and
 * the risk JSON with its wire names.
 */
#include "scan/risk_classifier.hpp"

#include <fstream>
#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;

// One expected outcome: the path and whether it is a folder, then the level, cloud flag and reason
// text that both classification routes must return.
struct Case {
  const char* path;
  bool is_dir;
  RiskLevel level;
  bool cloud;
  const char* fr;
  const char* en;
};

// Reasons are compared as exact strings against `Risk::reason`, so any change to the wording in
// the translation tables must be copied here in both languages.
constexpr const char* outside_fr = "Emplacement système ou hors de votre dossier personnel";
constexpr const char* outside_en = "System location or outside your home folder";
constexpr const char* volume_fr = "Racine d'un volume";
constexpr const char* volume_en = "Root of a volume";
constexpr const char* excluded_fr = "Exclu des nettoyages par vous";
constexpr const char* excluded_en = "Excluded from cleanups by you";
constexpr const char* structural_fr = "Dossier structurel du système";
constexpr const char* structural_en = "Structural system folder";
constexpr const char* sensitive_fr =
    "Données sensibles (trousseaux, clés, messagerie, historiques, conversations, volumes Docker)";
constexpr const char* sensitive_en = "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)";
constexpr const char* state_fr = "Base d'état d'un éditeur : conversations et historiques";
constexpr const char* state_en = "Editor state database: conversations and histories";
constexpr const char* git_fr = "Historique Git d'un projet";
constexpr const char* git_en = "Git history of a project";
constexpr const char* cloud_fr =
    "Dossier synchronisé avec un service cloud : la suppression s'applique aussi au cloud et à vos autres appareils";
constexpr const char* cloud_en =
    "Folder synced with a cloud service: deleting also removes it from the cloud and your other devices";
constexpr const char* cache_fr = "Cache ou journal régénérable par l'application";
constexpr const char* cache_en = "Cache or log the app can recreate";
constexpr const char* cargo_fr = "Artefacts de compilation Cargo, recréés par cargo build";
constexpr const char* cargo_en = "Cargo build artifacts, recreated by cargo build";
constexpr const char* npm_fr = "Dépendances npm, réinstallables avec npm install";
constexpr const char* npm_en = "npm dependencies, reinstallable with npm install";
constexpr const char* db_fr = "Base de données : peut contenir des informations uniques";
constexpr const char* db_en = "Database: may contain unique information";
constexpr const char* external_fr = "Donnée sur un disque externe";
constexpr const char* external_en = "Data on an external drive";
constexpr const char* personal_fr = "Donnée personnelle : à vérifier vous-même";
constexpr const char* personal_en = "Personal data: check it yourself";
constexpr const char* dev_fr = "Projet de développement : sources et configurations";
constexpr const char* dev_en = "Development project: sources and configuration";
constexpr const char* other_fr = "Données d'application ou fichier non classé : à vérifier";
constexpr const char* other_en = "App data or unclassified file: check it";
constexpr const char* app_fr = "Application : réinstallable depuis son éditeur ou l'App Store";
constexpr const char* app_en = "Application: reinstallable from its developer or the App Store";

// One-letter aliases keep each case row on one line; the tables below use only these four levels.
constexpr RiskLevel P = RiskLevel::protege, M = RiskLevel::personnel, C = RiskLevel::prudence, K = RiskLevel::cache;

// Restores French when `expect_cases` returns, because its loop ends on "en" and other tests
// compare against French text without setting the language themselves.
class LanguageGuard {
 public:
  // Runs on every exit from the enclosing scope, so the reset happens even when checks fail.
  ~LanguageGuard() { i18n::set("fr"); }
};

// The class of a path as a folder listing finds it: the folder's part worked out once, then the name.
Risk as_listed(const std::string& path, bool is_dir, const Roots& roots) {
  // Trailing slashes are trimmed but a lone "/" is kept, so "/home/ana/" splits as folder "/home"
  // and name "ana".
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  // The root itself and slash-less relative paths have no parent to list, so they fall back to the
  // whole-path answer.
  if (p == "/" || slash == std::string_view::npos) return classify(path, is_dir, roots);
  // A slash at index 0 means the parent is the root, e.g. "/etc" gives folder "/" and name "etc";
  // for "/media/ana//USB/" the folder is "/media/ana/" and the name "USB".
  std::string folder = slash == 0 ? "/" : std::string(p.substr(0, slash));
  FolderRisk risks(folder, roots);
  // The per-folder answer is converted back to a `Risk` so it can be compared field by field with
  // `classify`.
  return to_risk(risks.child(p.substr(slash + 1), is_dir));
}

// Any difference between the two routes, or between the languages, shows up as a separate failure
// tagged with the language and path.
void expect_cases(const std::vector<Case>& cases, const Roots& roots) {
  LanguageGuard guard;
  for (const char* lang : {"fr", "en"}) {
    i18n::set(lang);
    const bool en = std::string(lang) == "en";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lang) + " " + c.path);
      // Both results are checked against the same expectation, which is what keeps the
      // folder-listing shortcut in step with the whole-path rules.
      for (const Risk& r : {classify(c.path, c.is_dir, roots), as_listed(c.path, c.is_dir, roots)}) {
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.cloud, c.cloud);
        EXPECT_EQ(r.reason, en ? c.en : c.fr);
      }
    }
  }
}

// Linux tables for home "/home/ana", with two volumes and one exclusion inside the cache folder so
// that the volume, exclusion, trash and external-drive rules have something to match.
Roots linux_roots() {
  Roots r = Roots::for_os("/home/ana", platform::Os::Linux);
  r.volumes = {"/media/ana/USB", "/mnt/backup"};
  r.exclusions = {"/home/ana/.cache/keep-me"};
  return r;
}

// Cases are grouped under the rule number they should hit, and the first rule that matches
// decides. "/home/Ana" and "/home/anabel" show that the home comparison is case-sensitive and by
// whole component. "State.vscdb" misses the exact-letters rule and falls to the database rule.
// "Desktopx" falls through to the last rule because "Desktop" matches only as a whole component.
TEST(Classify, EveryRuleInOrderOnLinuxRoots) {
  expect_cases(
      {
          // 2: outside home, compared by whole components and with letter case.
          {"/usr/bin/ls", false, P, false, outside_fr, outside_en},
          {"/etc", true, P, false, outside_fr, outside_en},
          {"/home/anabel/notes.txt", false, P, false, outside_fr, outside_en},
          {"/home/Ana/notes.txt", false, P, false, outside_fr, outside_en},
          // 3: the volume itself, however it is spelt.
          {"/media/ana/USB", true, P, false, volume_fr, volume_en},
          {"/media/ana//USB/", true, P, false, volume_fr, volume_en},
          // 4: an excluded cache folder wins over the cache rule.
          {"/home/ana/.cache/keep-me", true, P, false, excluded_fr, excluded_en},
          {"/home/ana/.cache/keep-me/blob", false, P, false, excluded_fr, excluded_en},
          // 5: home and the structural rows, only when equal.
          {"/home/ana", true, P, false, structural_fr, structural_en},
          {"/home/ana/", true, P, false, structural_fr, structural_en},
          {"/home/ana/Desktop", true, P, false, structural_fr, structural_en},
          {"/home/ana/.cache", true, P, false, structural_fr, structural_en},
          {"/home/ana/./.local/share", true, P, false, structural_fr, structural_en},
          // 6: the Linux sensitive rows, and the editor folders appended to them.
          {"/home/ana/.ssh", true, P, false, sensitive_fr, sensitive_en},
          {"/home/ana/.ssh/id_ed25519", false, P, false, sensitive_fr, sensitive_en},
          {"/home/ana/.gnupg/pubring.kbx", false, P, false, sensitive_fr, sensitive_en},
          {"/home/ana/.local/share/keyrings/login.keyring", false, P, false, sensitive_fr, sensitive_en},
          {"/home/ana/.password-store/mail.gpg", false, P, false, sensitive_fr, sensitive_en},
          {"/home/ana/.mozilla/firefox/profiles.ini", false, P, false, sensitive_fr, sensitive_en},
          {"/home/ana/.config/Code/User/globalStorage/state.vscdb", false, P, false, sensitive_fr, sensitive_en},
          // Trash folders of other file systems, found by their name.
          {"/media/ana/USB/.Trash-1000/files/photo.jpg", false, P, false, sensitive_fr, sensitive_en},
          {"/mnt/backup/.Trash/1000/files/a.txt", false, P, false, sensitive_fr, sensitive_en},
          // 7: exact letters, files and folders alike.
          {"/home/ana/Projects/x/state.vscdb.backup", false, P, false, state_fr, state_en},
          {"/home/ana/Projects/x/State.vscdb", false, C, false, db_fr, db_en},
          // 8
          {"/home/ana/Projects/x/.git", true, P, false, git_fr, git_en},
          {"/home/ana/Projects/x/.git/objects/ab/cdef", false, P, false, git_fr, git_en},
          {"/home/ana/notes/.git", false, P, false, git_fr, git_en},
          // 9
          {"/home/ana/Dropbox/report.pdf", false, M, true, cloud_fr, cloud_en},
          {"/home/ana/Nextcloud/Photos", true, M, true, cloud_fr, cloud_en},
          {"/home/ana/OneDrive", true, M, true, cloud_fr, cloud_en},
          // 10: table rows and the editor cache folders.
          {"/home/ana/.cache/thumbnails/x.png", false, K, false, cache_fr, cache_en},
          {"/home/ana/.npm/_cacache/index-v5", true, K, false, cache_fr, cache_en},
          {"/home/ana/.config/Cursor/GPUCache/data_0", false, K, false, cache_fr, cache_en},
          {"/home/ana/.config/Code/logs/main.log", false, K, false, cache_fr, cache_en},
          // 12
          {"/home/ana/web/node_modules/react/index.js", false, C, false, npm_fr, npm_en},
          // 13: files only, extension lower-cased.
          {"/home/ana/notes/Data.DB", false, C, false, db_fr, db_en},
          {"/home/ana/notes/app.SQLite3", false, C, false, db_fr, db_en},
          {"/home/ana/notes/data.db", true, C, false, other_fr, other_en},
          {"/home/ana/notes/.db", false, C, false, other_fr, other_en},
          {"/media/ana/USB/app.sqlite", false, C, false, db_fr, db_en},
          // 14
          {"/media/ana/USB/photos/cat.jpg", false, M, false, external_fr, external_en},
          // 15
          {"/home/ana/Desktop/todo.txt", false, M, false, personal_fr, personal_en},
          {"/home/ana/Videos/holiday.mkv", false, M, false, personal_fr, personal_en},
          // 16
          {"/home/ana/Projects/site/index.html", false, C, false, dev_fr, dev_en},
          {"/home/ana/workspace/tool/main.go", false, C, false, dev_fr, dev_en},
          // 17
          {"/home/ana/.config/SomeVendor/settings.ini", false, C, false, other_fr, other_en},
          {"/home/ana/Desktopx/a", false, C, false, other_fr, other_en},
      },
      linux_roots());
}

// An empty home or "/" gives no usable home prefix, yet "/", "/etc" and "/usr" stay protected and
// "/.cache/x" is not taken for a cache; volumes still work on their own.
TEST(Classify, AHomeWithoutNamesKeepsSystemFoldersProtected) {
  for (const char* home : {"", "/"}) {
    SCOPED_TRACE(std::string("home=\"") + home + "\"");
    Roots r = Roots::for_os(home, platform::Os::Linux);
    r.volumes = {"/media/ana/USB"};
    expect_cases(
        {
            {"/etc/passwd", false, P, false, outside_fr, outside_en},
            {"/usr", true, P, false, outside_fr, outside_en},
            {"/", true, P, false, outside_fr, outside_en},
            {"/.cache/x", false, P, false, outside_fr, outside_en},
            {"/media/ana/USB", true, P, false, volume_fr, volume_en},
            {"/media/ana/USB/cat.jpg", false, M, false, external_fr, external_en},
        },
        r);
  }
}

// The application rule needs macOS roots and a folder: the same name as a file, or under Linux
// roots, is classified as outside home.
TEST(Classify, ApplicationBundleRuleOnlyForMacRoots) {
  Roots mac = Roots::for_os("/Users/ana", platform::Os::macOS);
  expect_cases({{"/Applications/Editor.app", true, C, false, app_fr, app_en},
                {"/Applications/Tools/Editor.app", true, C, false, app_fr, app_en},
                {"/Applications/Editor.app", false, P, false, outside_fr, outside_en}},
               mac);
  // On Linux roots "/Applications" is just a path outside home, so it gets the outside-home
  // protection instead of the application reason.
  expect_cases({{"/Applications/Editor.app", true, P, false, outside_fr, outside_en}}, linux_roots());
}

// Builds Linux roots from a temporary home on disk, because the Cargo rule looks for a real
// manifest file next to a "target" folder; `at` joins a relative path onto that home.
class CargoRule : public ::testing::Test {
 protected:
  testing::TempHome home;
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  std::string at(const char* rel) { return (home.path() / rel).string(); }
};

// proj has a real manifest, linked has one that is a symlink to it, folder has a directory named
// Cargo.toml, and other has none; proj/target/doc/target nests a second "target" with no manifest
// beside it.
TEST_F(CargoRule, NearestTargetBesideAManifest) {
  home.write("proj/Cargo.toml", "[package]\n");
  home.write("proj/target/doc/target/x", "");
  home.write("other/target/debug/app", "");
  fs::create_directories(home.path() / "linked/target");
  fs::create_symlink(home.path() / "proj/Cargo.toml", home.path() / "linked/Cargo.toml");
  fs::create_directories(home.path() / "folder/Cargo.toml");

  // Each answer is the same when the path is classified as an item of its folder's listing.
  auto classify = [this](const std::string& path, bool is_dir, const Roots& r) {
    Risk whole = zembrol::classify(path, is_dir, r);
    Risk listed = as_listed(path, is_dir, r);
    EXPECT_EQ(listed.reason, whole.reason) << path;
    return whole;
  };
  // A file deep under proj/target still counts as a Cargo artifact, with cache level and the Cargo
  // reason.
  Risk cargo = classify(at("proj/target/debug/app"), false, roots);
  EXPECT_EQ(cargo.level, K);
  EXPECT_EQ(cargo.reason, cargo_fr);
  // The "target" folder itself is classified like its contents.
  EXPECT_EQ(classify(at("proj/target"), true, roots).level, K);
  // The manifest test follows links.
  EXPECT_EQ(classify(at("linked/target/x"), false, roots).level, K);
  // The nearest "target" decides; its parent has no manifest.
  EXPECT_EQ(classify(at("proj/target/doc/target/x"), false, roots).reason, other_fr);
  // No manifest, a manifest that is a folder, another letter case.
  EXPECT_EQ(classify(at("other/target/debug/app"), false, roots).reason, other_fr);
  // A directory named Cargo.toml is not accepted as a manifest, so this falls to the unclassified
  // reason.
  EXPECT_EQ(classify(at("folder/target/x"), false, roots).reason, other_fr);
  // "Target" with a capital letter is not recognised; the name match is case-sensitive.
  EXPECT_EQ(classify(at("proj/Target/x"), false, roots).reason, other_fr);
}

// Paths are compared component by component after repeated slashes and "." are dropped, with
// letter case kept.
TEST(Paths, ComparedByComponents) {
  EXPECT_TRUE(paths::starts_with("/home/ana/x", "/home/ana"));
  EXPECT_TRUE(paths::starts_with("/home/ana", "/home/ana/"));
  EXPECT_TRUE(paths::starts_with("//home///ana/./x", "/home/ana"));
  EXPECT_FALSE(paths::starts_with("/home/anabel", "/home/ana"));
  EXPECT_FALSE(paths::starts_with("/home", "/home/ana"));
  EXPECT_FALSE(paths::starts_with("home/ana", "/home"));
  // An empty prefix matches every path.
  EXPECT_TRUE(paths::starts_with("/anything", ""));
  // A backslash is an ordinary character of a name here.
  EXPECT_FALSE(paths::starts_with("/home/ana\\x", "/home/ana"));
  EXPECT_TRUE(paths::equal("/home/ana/", "/home//ana"));
  EXPECT_FALSE(paths::equal("/home/ana", "/home/Ana"));
  // ".." is not resolved, so "/home/ana/.." and "/home" count as different.
  EXPECT_FALSE(paths::equal("/home/ana/..", "/home"));
  EXPECT_EQ(paths::relative_to("/home/ana/src/app", "/home/ana"), "src/app");
  // Equal paths give an empty relative path, not `nullopt`; `nullopt` is kept for paths outside
  // the base.
  EXPECT_EQ(paths::relative_to("/home/ana", "/home/ana/"), "");
  EXPECT_EQ(paths::relative_to("/srv/x", "/home/ana"), std::nullopt);
  EXPECT_EQ(paths::relative_to("/srv/x", "/"), "srv/x");
}

// Exact table sizes: adding or removing a row in the Linux table breaks these counts. The indexed
// entries pin the editor folders at the end of the cache and sensitive tables.
TEST(Roots, LinuxTableAsWritten) {
  Roots r = Roots::for_os("/home/ana", platform::Os::Linux);
  EXPECT_EQ(r.os, platform::Os::Linux);
  // The personal folders share the structural table, which is why moving one later increases this
  // count.
  EXPECT_EQ(r.structural.size(), 20u);
  EXPECT_EQ(r.personal.size(), 6u);
  EXPECT_EQ(r.dev_roots.size(), 7u);
  EXPECT_EQ(r.cloud_roots.size(), 3u);
  ASSERT_EQ(r.caches.size(), 15u);
  EXPECT_EQ(r.caches[5], "/home/ana/.config/Cursor/CachedData");
  EXPECT_EQ(r.caches[14], "/home/ana/.config/Code/logs");
  ASSERT_EQ(r.sensitive.size(), 10u);
  EXPECT_EQ(r.sensitive[8], "/home/ana/.config/Cursor/User");
  EXPECT_EQ(r.sensitive[9], "/home/ana/.config/Code/User");
  EXPECT_EQ(r.user_dirs, (std::vector<fs::path>{"/home/ana/Downloads", "/home/ana/Desktop", "/home/ana/Documents"}));
  // `for_os` leaves volumes and exclusions empty; the callers fill them, as `linux_roots` does.
  EXPECT_TRUE(r.volumes.empty());
  EXPECT_TRUE(r.exclusions.empty());
}

// The Windows table keeps its cache rows in a fixed order, checked at the start, middle and near
// the end.
TEST(Roots, WindowsCachesInOrder) {
  Roots r = Roots::for_os("C:/Users/ana", platform::Os::Windows);
  EXPECT_EQ(r.structural.size(), 24u);
  ASSERT_EQ(r.caches.size(), 22u);
  EXPECT_EQ(r.caches[0], "C:/Users/ana/AppData/Local/Temp");
  EXPECT_EQ(r.caches[12], "C:/Users/ana/AppData/Roaming/Cursor/CachedData");
  EXPECT_EQ(r.caches[17], "C:/Users/ana/AppData/Roaming/Code/CachedData");
  EXPECT_EQ(r.sensitive.size(), 11u);
}

// TearDown clears the OneDrive variables so that a value set by one test cannot change the cloud
// roots seen by later tests in the same process.
class SystemRoots : public ::testing::Test {
 protected:
  testing::TempHome home;
  void TearDown() override {
    ::unsetenv("OneDrive");
    ::unsetenv("OneDriveConsumer");
  }
};

// Without a user-dirs file, `Roots::system` gives the same counts as the plain Linux table and the
// default Desktop path.
TEST_F(SystemRoots, DefaultUserFoldersAddNothing) {
  Roots r = Roots::system(home.data_folder());
  EXPECT_EQ(r.home, home.path());
  EXPECT_EQ(r.personal.size(), 6u);
  EXPECT_EQ(r.structural.size(), 20u);
  EXPECT_EQ(r.user_dirs[1], home.path() / "Desktop");
}

// Desktop moves to "Bureau"; the escaped Download name comes back with its backslash dropped as
// "Tu00e9l"; Music set to the home itself counts as switched off; Documents keeps its absolute
// path. That gives three folders added to personal, six to nine, and three to structural, twenty
// to twenty-three.
TEST_F(SystemRoots, MovedUserFoldersAreAppendedAndProtected) {
  home.write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/T\\u00e9l\"\n"
             "XDG_MUSIC_DIR=\"$HOME/\"\n"
             "XDG_DOCUMENTS_DIR=\"/srv/shared/Docs\"\n");
  Roots r = Roots::system(home.data_folder());
  ASSERT_EQ(r.personal.size(), 9u);
  EXPECT_EQ(r.personal[6], home.path() / "Bureau");
  EXPECT_EQ(r.personal[7], "/srv/shared/Docs");
  EXPECT_EQ(r.personal[8], home.path() / "Tu00e9l");
  EXPECT_EQ(r.structural.size(), 23u);
  // `user_dirs` keeps its Downloads, Desktop, Documents order, with each slot replaced by its
  // moved location.
  EXPECT_EQ(r.user_dirs, (std::vector<fs::path>{home.path() / "Tu00e9l", home.path() / "Bureau", "/srv/shared/Docs"}));
  // A folder switched off (set to home) is not reported.
  EXPECT_EQ(user_folder(UserFolder::music, home.path()), std::nullopt);

  // The moved Desktop is protected itself, while a file inside it gets the personal reason.
  Risk desk = classify(home.path() / "Bureau", true, r);
  EXPECT_EQ(desk.level, P);
  Risk photo = classify(home.path() / "Bureau/photo.jpg", false, r);
  EXPECT_EQ(photo.level, M);
  EXPECT_EQ(photo.reason, personal_fr);
}

// Both OneDrive variables name the same folder, once with a trailing slash, and Nextcloud exists
// under home.
TEST_F(SystemRoots, DataFolderTrashAndOneDriveVariables) {
  const fs::path od = home.path() / "od";
  fs::create_directories(od);
  fs::create_directories(home.path() / "Nextcloud");
  ::setenv("OneDrive", od.c_str(), 1);
  ::setenv("OneDriveConsumer", (od.string() + "/").c_str(), 1);
  Roots r = Roots::system(home.data_folder());
  // The cloud folders are the synced folders that exist; the second variable names the same one.
  EXPECT_EQ(r.cloud_roots, (std::vector<fs::path>{od, home.path() / "Nextcloud"}));
  // The structural table has one more row than the plain Linux table's twenty.
  EXPECT_EQ(r.structural.size(), 21u);

  // The app's own index file, a file inside the desktop trash and the trash folder itself are all
  // classified as sensitive.
  for (const fs::path& p : {home.data_folder() / "index.bin", home.path() / ".local/share/Trash/files/a.txt",
                           home.path() / ".local/share/Trash"}) {
    SCOPED_TRACE(p);
    Risk risk = classify(p, false, r);
    EXPECT_EQ(risk.level, P);
    EXPECT_EQ(risk.reason, sensitive_fr);
  }
}

// The serialised keys come in a fixed order: level, reason, cloud.
TEST(RiskJson, KeysInOrderWithWireNames) {
  Risk r{RiskLevel::cache, "x", false};
  EXPECT_EQ(to_json(r).dump(), R"({"level":"cache","reason":"x","cloud":false})");
  EXPECT_STREQ(wire_name(RiskLevel::protege), "protege");
  EXPECT_STREQ(wire_name(RiskLevel::personnel), "personnel");
  EXPECT_STREQ(wire_name(RiskLevel::prudence), "prudence");
}

}  // namespace
}  // namespace zembrol
