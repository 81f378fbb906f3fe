// Installed programs from a fixture dpkg database (the real dpkg-query, pointed at it by a PATH
// wrapper), fixture menu folders and stand-in flatpak, snap and pkexec programs that record their
// arguments; removals, refusals, and the leftovers of a program on a fixture home.
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "support/testing.hpp"
#include "system/app_uninstaller.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::app_uninstaller;
using zembrol::testing::TempHome;
using zembrol::testing::slurp;
using zembrol::testing::write;

// Declared so `Running` can pass this process's current environment, including the PATH that
// `Machine` has set, to `posix_spawn`.
extern char** environ;

namespace {

// One package stanza of the fixture status file.
std::string stanza(const std::string& name, const std::string& status, const std::string& version,
                   const std::string& size = "100") {
  // A stanza ends with a blank line, which separates it from the next one in the status file. An
  // empty `size` leaves out the Installed-Size line altogether; `alpha` relies on that, and its
  // `allocated` is expected to be null.
  return "Package: " + name + "\nStatus: " + status + "\nPriority: optional\nSection: misc\n" +
         (size.empty() ? "" : "Installed-Size: " + size + "\n") +
         "Maintainer: Ana Fixture <ana@example.org>\nArchitecture: amd64\nVersion: " + version +
         "\nDescription: fixture\n\n";
}

// The only status given to packages meant to count as installed. `gone-app` keeps only its config
// files, and the tests expect neither `list` nor `installed` to report it.
const char* const ok_installed = "install ok installed";

// `extra` is appended as written. This is how entries get a localized `Name[fr]`, `NoDisplay=true`
// or `Hidden=true`.
std::string desktop(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// A machine in a folder: the dpkg database, two menu folders ($XDG_DATA_DIRS) and the stand-ins,
// which are all there is on PATH.
struct Machine {
  // Declared first on purpose, because default member initializers run in declaration order.
  // `root`, and every path built from it, reads `home.path()`, so `home` must already exist.
  TempHome home;
  fs::path root = home.path() / "machine";
  fs::path bin = root / "bin";
  fs::path admin = root / "dpkg";
  // Listed first in XDG_DATA_DIRS, so its copy of `over.desktop`, which has `Hidden=true`, takes
  // precedence over the one in `share`. The tests expect `dpkg|over` not to be installed.
  fs::path local_share = root / "local/share";
  fs::path share = root / "share";
  // The editor's program name, seen system-wide in the process list: unique to this test process, so
  // a copy running in a test beside this one is never taken for ours.
  std::string editor = "fxed" + std::to_string(::getpid());
  // Holds the value each variable had before its first `set`, or nullopt if it was unset, so that
  // the destructor can restore it or unset it.
  std::map<std::string, std::optional<std::string>> saved;

  // The original value is saved only on the first call for a given name. A second `set` of the
  // same variable would otherwise record the fixture value as the one to restore.
  void set(const char* name, const std::string& value) {
    if (!saved.count(name)) {
      const char* old = std::getenv(name);
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }

  // Gives the owner execute permission, which is needed because the script is found and run
  // through PATH.
  void script(const std::string& name, const std::string& body) {
    write(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  Machine() {
    i18n::set("en");
    // Each package exercises one listing rule. `fixture-editor` is a normal program whose
    // Installed-Size is 1234. `gone-app` has config files only. `hidden-tool` has a NoDisplay
    // entry. `over` is hidden by the local copy of its entry. `nomenu` has no desktop file.
    // `dup-app` has the same name as the user flatpak "Dup", and only the flatpak is expected in
    // the list. `alpha` has no size.
    std::string status = stanza("fixture-editor", ok_installed, "2.1-3", "1234") +
                         stanza("gone-app", "deinstall ok config-files", "0.5") +
                         stanza("hidden-tool", ok_installed, "1") + stanza("over", ok_installed, "1") +
                         stanza("nomenu", ok_installed, "1") + stanza("dup-app", ok_installed, "1.0") +
                         stanza("alpha", ok_installed, "0.1", "");
    write(admin / "status", status);
    fs::create_directories(admin / "updates");
    // The editor's binary is listed as /usr/bin/<editor>, the same name `Running` gives its
    // process, so the uninstaller can match the running process to this package. The second
    // desktop file's Exec is also that name.
    write(admin / "info/fixture-editor.list",
          "/.\n/usr\n/usr/bin\n/usr/bin/" + editor + "\n/usr/share/applications/fixture-editor.desktop\n"
          "/usr/share/applications/zz-more.desktop\n");
    write(admin / "info/gone-app.list", "/usr/share/applications/gone.desktop\n");
    write(admin / "info/hidden-tool.list", "/usr/share/applications/hidden-tool.desktop\n");
    write(admin / "info/over.list", "/usr/share/applications/over.desktop\n");
    write(admin / "info/nomenu.list", "/usr/bin/nomenu\n");
    write(admin / "info/dup-app.list", "/usr/share/applications/dup.desktop\n");
    write(admin / "info/alpha.list", "/usr/share/applications/alpha.desktop\n");

    // `Name[fr]` is the name expected when the language is French. The `%F` field code in Exec is
    // expected to be dropped, leaving `fixedit-launch` in `programs`.
    write(share / "applications/fixture-editor.desktop",
          desktop("Fixture Editor", "fixedit-launch %F", "Name[fr]=Éditeur fixe\n"));
    write(share / "applications/zz-more.desktop", desktop("Another name", editor));
    write(share / "applications/gone.desktop", desktop("Gone", "gone"));
    write(share / "applications/hidden-tool.desktop", desktop("Hidden tool", "ht", "NoDisplay=true\n"));
    write(share / "applications/over.desktop", desktop("Over", "over"));
    write(local_share / "applications/over.desktop", desktop("Over", "over", "Hidden=true\n"));
    write(share / "applications/dup.desktop", desktop("Dup", "dup"));
    // The lowercase name "alpha tool" is expected to sort before "Dup" in `list`. This shows the
    // order ignores case.
    write(share / "applications/alpha.desktop", desktop("alpha tool", "sh -c alpha"));

    // `"$@"` passes every argument through unchanged. The absolute path is required because PATH
    // will hold only `bin`.
    script("dpkg-query", "exec /usr/bin/dpkg-query --admindir=" + admin.string() + " \"$@\"\n");
    // Each call: the program's name, then one argument per line.
    auto log = [&](const std::string& name) {
      // `printf '%s\n'` puts the program name and each argument on a line of its own. This lets
      // `calls()` show exactly how the argument vector was split.
      return "printf '%s\\n' " + name + " \"$@\" >> " + (root / "calls.log").string() + "\n";
    };
    // The columns are tab-separated: installation, id, name, version. Zeta's empty version is
    // expected to become null. The id containing `;` breaks the naming rules, and the `extra`
    // installation is neither user nor system; the tests expect neither to be listed.
    write(root / "flatpak-list",
          "system\torg.example.Sys\tSystem App\t3.0\n"
          "user\torg.example.Zeta\tZeta Viewer\t\n"
          "user\torg.example.Dup\tDup\t1.0\n"
          "user\tbad;touch pwned\tEvil\t1\n"
          "extra\torg.example.Custom\tCustom\t1\n");
    // Empty, so no flatpak is running. Tests write an id here to mark that program as open.
    write(root / "flatpak-ps", "");
    // For a user removal, the arguments are `$1=uninstall $2=--user $3=--noninteractive $4=<id>`.
    // The script deletes that id's `user` line from the list, so the check that follows sees the
    // program gone. A system removal goes through pkexec, which does not run flatpak, so the
    // `system` line stays.
    script("flatpak", "case \"$1\" in\n"
                      "  list) exec /bin/cat " + (root / "flatpak-list").string() + " ;;\n"
                      "  ps) exec /bin/cat " + (root / "flatpak-ps").string() + " ;;\n"
                      "  uninstall) " + log("flatpak") +
                      "    [ \"$2\" = --user ] && /bin/sed -i \"/^user\t$4\t/d\" " + (root / "flatpak-list").string() +
                      "\n    exit 0 ;;\nesac\nexit 1\n");
    // The header row is skipped. Trailing asterisks are expected to be stripped from the publisher
    // (`ana*` becomes "ana"), and `-` means no publisher. The tests expect `core22` and `Bad_Name`
    // not to be listed.
    write(root / "snap-list",
          "Name       Version  Rev    Tracking       Publisher   Notes\n"
          "core22     20230801 864    latest/stable  canonical** base\n"
          "snapd      2.61     20671  latest/stable  canonical*  snapd\n"
          "notes-app  4.2      77     latest/stable  ana*        -\n"
          "lone       1.0      x1     -              -           -\n"
          "Bad_Name   1        1      -              -           -\n");
    // Only `list` is answered. Removals run through pkexec, so this script never sees `remove`.
    script("snap", "[ \"$1\" = list ] && exec /bin/cat " + (root / "snap-list").string() + "\nexit 1\n");
    write(root / "pkexec-exit", "0");
    // Logs its arguments and exits with the code read from `pkexec-exit` without running the
    // command. The package therefore stays installed, and tests change the code by rewriting the
    // file.
    script("pkexec", log("pkexec") + "exit $(/bin/cat " + (root / "pkexec-exit").string() + ")\n");

    set("PATH", bin.string());
    set("XDG_DATA_DIRS", local_share.string() + ":" + share.string());
  }

  // Puts back every variable changed by `set`. Variables that were unset before are unset again.
  ~Machine() {
    for (const auto& [k, v] : saved) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

  // The arguments the stand-ins were called with, one per line, the program first.
  std::string calls() const { return slurp(root / "calls.log"); }
};

// Keeps the order of `apps`, so comparing the result also checks how `list` sorts.
std::vector<std::string> keys_of(const std::vector<AppInfo>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.key);
  return out;
}

// The returned pointer points into `apps` and is valid only while that vector lives. With `list()`
// as the argument, it lasts only until the end of the full expression. Returns nullptr when no
// program has the key.
const AppInfo* by_key(const std::vector<AppInfo>& apps, const std::string& key) {
  for (const auto& a : apps)
    if (a.key == key) return &a;
  return nullptr;
}

// A real process whose name is `name`: a copy of sleep.
struct Running {
  // -1 means no process, so `stop` and the destructor do nothing.
  pid_t pid = -1;
  explicit Running(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    // The kernel takes the process name in /proc/<pid>/comm from the executable's file name and
    // keeps at most 15 characters. "fxed" plus a pid of at most 7 digits is at most 11 characters,
    // so the name is never cut.
    fs::copy_file("/bin/sleep", dir / name, fs::copy_options::overwrite_existing);
    std::string program = (dir / name).string();
    char* argv[] = {program.data(), const_cast<char*>("60"), nullptr};
    // EXPECT rather than ASSERT because this is a constructor. The loop then waits at most 200 ×
    // 10 ms = 2 s for the name to appear.
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // The kernel shows the new name once the program is executed.
    for (int i = 0; i < 200; ++i) {
      if (slurp("/proc/" + std::to_string(pid) + "/comm") == name + "\n") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // `waitpid` reaps the killed child. An unreaped zombie would still have a /proc entry with this
  // name, and the check that the program is no longer running would see it.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Running() { stop(); }
};

// The expected name is taken from the path's components. Trailing `bin`, `current` and `app` are
// passed over, giving "Sample". Surrounding spaces and quotes are trimmed. A path with no `/`
// comes back whole. The empty path and paths that leave nothing usable give nullopt.
TEST(Names, InstallFolderAndUsable) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"/opt/Sample Editor/bin", "Sample Editor"},
      {"/srv/tools/Sample/app/current", "Sample"},
      {"/home/ana/tools/bin", std::nullopt},
      {"/bin/app/current", std::nullopt},
      {" \"/usr/share/gimp\" ", "gimp"},
      {"/home/ana/.local/share/flatpak/app/org.gimp.GIMP", "org.gimp.GIMP"},
      {"C:\\Program Files\\Sample", "C:\\Program Files\\Sample"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(install_folder(c.path), c.name) << c.path;
  // "ée" is four bytes but only two characters, and it is rejected like "ab". "été" has three
  // characters and is accepted. The expected results follow the character count, and common folder
  // words are refused in any case.
  for (const char* bad : {"ab", "Data", "CACHE", "Program Files", "Google", "ée"}) EXPECT_FALSE(usable(bad)) << bad;
  for (const char* good : {"Sample", "été", "gimp"}) EXPECT_TRUE(usable(good)) << good;
}

// `display_names` puts the name stripped of its version, bitness and bracketed suffixes first,
// then the original. "v2" strips to nothing and gives an empty list. `publisher_names` drops one
// legal suffix at a time. `dedup` keeps the first spelling of names equal ignoring case and drops
// "ab".
TEST(Names, DisplayAndPublisherNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(display_names("Sample Tool 3.2.1 (x64)"), (V{"Sample Tool", "Sample Tool 3.2.1 (x64)"}));
  EXPECT_EQ(display_names("Sample Editor - 64-bit"), (V{"Sample Editor", "Sample Editor - 64-bit"}));
  EXPECT_EQ(display_names("v2"), V{});
  EXPECT_EQ(display_names("Tool [beta (nested)] v1.0"), (V{"Tool", "Tool [beta (nested)] v1.0"}));
  EXPECT_EQ(publisher_names(std::string("Sample Software GmbH")), (V{"Sample Software GmbH", "Sample Software", "Sample"}));
  EXPECT_EQ(publisher_names(std::string("Sample, Inc.")), (V{"Sample, Inc.", "Sample"}));
  EXPECT_EQ(publisher_names(std::string("Sample Co. Ltd.")), (V{"Sample Co. Ltd.", "Sample"}));
  EXPECT_EQ(publisher_names(std::string("Inc.")), (V{"Inc."}));
  EXPECT_EQ(publisher_names(std::nullopt), V{});
  EXPECT_EQ(dedup({"gimp", "GIMP", "ab", "Gimp 2"}), (V{"gimp", "Gimp 2"}));
}

// Flatpak ids need at least three parts, with no part empty or starting with a digit, and a hyphen
// allowed only in the last part. Snap names are lowercase, with no leading hyphen, no doubled
// hyphen, no trailing underscore and not all digits. Package names are lowercase, at least two
// characters and never start with `-`, so none can be read as an option.
TEST(Names, ToolNamingRules) {
  for (const char* id : {"org.gimp.GIMP", "com.example.App-Beta", "io.a_b.C2"}) EXPECT_TRUE(valid_flatpak_id(id)) << id;
  for (const char* id : {"org.gimp", "org.-x.App", "org.ex-ample.App", "org.1x.App", "org..App", "--user.a.b",
                         "org.x.App;touch y", "org.x.A$(id)"})
    EXPECT_FALSE(valid_flatpak_id(id)) << id;
  for (const char* n : {"firefox", "notes-app", "vlc_beta", "0ad"}) EXPECT_TRUE(valid_snap_name(n)) << n;
  for (const char* n : {"-x", "a--b", "Bad", "123", "x_", "x;y"}) EXPECT_FALSE(valid_snap_name(n)) << n;
  for (const char* p : {"gimp", "libfoo1:amd64", "g++", "x.y-z"}) EXPECT_TRUE(valid_package(p)) << p;
  for (const char* p : {"-r", "a", "Gimp", "gimp;id", "gimp:", "a b"}) EXPECT_FALSE(valid_package(p)) << p;
}

TEST(InstalledPrograms, ListedFromEverySourceDedupedAndSorted) {
  Machine m;
  // 3000 bytes under the user install folder, so that Zeta's `allocated` is measured from the
  // folder.
  write(m.home.path() / ".local/share/flatpak/app/org.example.Zeta/files/bin", std::string(3000, 'z'));
  auto apps = list();
  EXPECT_EQ(keys_of(apps), (std::vector<std::string>{"dpkg|alpha", "flatpak|user|org.example.Dup",
                                                      "dpkg|fixture-editor", "snap|lone", "snap|notes-app",
                                                      "flatpak|system|org.example.Sys",
                                                      "flatpak|user|org.example.Zeta"}));
  // 1234 from Installed-Size × 1024 = 1263616. The publisher is the Maintainer field without its
  // mail address.
  EXPECT_EQ(to_json(*by_key(apps, "dpkg|fixture-editor")).dump(),
            R"({"name":"Fixture Editor","key":"dpkg|fixture-editor","path":"","bundleId":null,)"
            R"("publisher":"Ana Fixture","version":"2.1-3","apple":false,"running":false,"allocated":1263616,"uninstaller":true})");
  const fs::path zeta = m.home.path() / ".local/share/flatpak/app/org.example.Zeta";
  // The size is compared with the same `measure_size` call rather than with a fixed number,
  // because allocated bytes depend on the file system's block size.
  EXPECT_EQ(to_json(*by_key(apps, "flatpak|user|org.example.Zeta")).dump(),
            R"({"name":"Zeta Viewer","key":"flatpak|user|org.example.Zeta","path":)" + Json(zeta.string()).dump() +
                R"(,"bundleId":null,"publisher":null,"version":null,"apple":false,"running":false,"allocated":)" +
                std::to_string(storage_analyzer::measure_size(zeta, Cancel::never())->bytes) + R"(,"uninstaller":true})");
  // The path is derived from the installation and id, even though the folder does not exist on
  // this machine.
  EXPECT_EQ(by_key(apps, "flatpak|system|org.example.Sys")->path, "/var/lib/flatpak/app/org.example.Sys");
  const AppInfo* notes = by_key(apps, "snap|notes-app");
  EXPECT_EQ(notes->publisher, "ana");
  EXPECT_EQ(notes->version, "4.2");
  EXPECT_EQ(notes->allocated, std::nullopt);
  EXPECT_EQ(by_key(apps, "snap|lone")->publisher, std::nullopt);
  EXPECT_EQ(by_key(apps, "dpkg|alpha")->allocated, std::nullopt) << "no Installed-Size and no folder";

  // With French selected, the `Name[fr]` key of the desktop entry is used.
  i18n::set("fr");
  EXPECT_EQ(by_key(list(), "dpkg|fixture-editor")->name, "Éditeur fixe");
  i18n::set("en");
}

TEST(InstalledPrograms, FindReadsOneProgramAgainByTheSameRules) {
  Machine m;
  for (const char* key : {"dpkg|fixture-editor", "flatpak|user|org.example.Zeta", "flatpak|system|org.example.Sys",
                          "snap|notes-app"})
    EXPECT_TRUE(installed(key)) << key;
  // Each key here has one reason to fail: a removed package, a hidden entry, a shadowed entry, no
  // menu entry, an unknown package, the wrong installation, an unsupported installation, a base
  // snap, an invalid id, a key without `|`, no source, or an unknown source.
  for (const char* key : {"dpkg|gone-app", "dpkg|hidden-tool", "dpkg|over", "dpkg|nomenu", "dpkg|missing",
                          "flatpak|system|org.example.Zeta", "flatpak|extra|org.example.Custom", "snap|core22",
                          "flatpak|user|bad;touch pwned", "dpkg", "fixture-editor", "rpm|fixture-editor"})
    EXPECT_FALSE(installed(key)) << key;
  auto editor = find("dpkg|fixture-editor");
  ASSERT_TRUE(editor);
  // The binary from the .list comes first, then the first word of the other entry's Exec.
  EXPECT_EQ(editor->programs, (std::vector<std::string>{m.editor, "fixedit-launch"}));
}

TEST(Uninstall, EachSourceRunsItsOwnToolWithAnArgumentVector) {
  Machine m;
  struct Case {
    const char* key;
    const char* calls;
    bool still_installed;
  } cases[] = {
      {"flatpak|user|org.example.Zeta", "flatpak\nuninstall\n--user\n--noninteractive\norg.example.Zeta\n", false},
      {"flatpak|system|org.example.Sys", "pkexec\nflatpak\nuninstall\n--system\n--noninteractive\norg.example.Sys\n",
       true},
      {"snap|notes-app", "pkexec\nsnap\nremove\nnotes-app\n", true},
      {"dpkg|fixture-editor", "pkexec\ndpkg\n--remove\nfixture-editor\n", true},
  };
  for (const auto& c : cases) {
    // Cleared before each case, so `calls()` shows only this removal.
    fs::remove(m.root / "calls.log");
    auto out = zembrol::testing::invoke({R"({"cmd":"run_uninstaller","args":{"key":)" + Json(c.key).dump() + "}}"});
    // The reply's `ok` says whether the program is still installed afterwards. Only the user
    // flatpak is actually removed by the scripts.
    EXPECT_EQ(out.reply("run_uninstaller").dump(),
              std::string(R"({"cmd":"run_uninstaller","ok":)") + (c.still_installed ? "true" : "false") + "}")
        << c.key;
    EXPECT_EQ(m.calls(), c.calls) << c.key;
  }
}

TEST(Uninstall, RefusalsAndFailures) {
  Machine m;
  // Success becomes "ok". A failure becomes its user-facing message, so that one comparison covers
  // both.
  auto run = [&](const std::string& key) {
    auto s = uninstall(key);
    return s ? std::string("ok") : s.error();
  };

  // Ids that break the naming rules never reach a tool, whatever they hold.
  for (const char* key : {"dpkg|fixture-editor;touch pwned", "flatpak|user|org.x.App$(touch pwned)",
                          "snap|notes-app && touch pwned", "dpkg|-r"})
    EXPECT_EQ(run(key), "Program not found: it may already be uninstalled.") << key;
  // None of the refused keys reached any script, so nothing was logged.
  EXPECT_EQ(m.calls(), "");

  // A running program is refused before anything starts; once it has ended, the removal runs.
  {
    // Gives the process the same name as the binary in the package's .list.
    Running editor(m.root / "procs", m.editor);
    EXPECT_TRUE(by_key(list(), "dpkg|fixture-editor")->running);
    EXPECT_EQ(run("dpkg|fixture-editor"), "The program is open: quit it before uninstalling.");
    i18n::set("fr");
    EXPECT_EQ(run("dpkg|fixture-editor"), "Programme ouvert : quittez-le avant de le désinstaller.");
    i18n::set("en");
    EXPECT_EQ(m.calls(), "");
    editor.stop();
  }
  // This works because `stop` has reaped the process, so it is no longer in the process list.
  EXPECT_FALSE(by_key(list(), "dpkg|fixture-editor")->running);
  EXPECT_EQ(run("dpkg|fixture-editor"), "ok");
  EXPECT_NE(m.calls(), "");

  // `flatpak ps` now lists Zeta, which marks it as open.
  write(m.root / "flatpak-ps", "org.example.Zeta\n");
  EXPECT_TRUE(by_key(list(), "flatpak|user|org.example.Zeta")->running);
  EXPECT_EQ(run("flatpak|user|org.example.Zeta"), "The program is open: quit it before uninstalling.");
  write(m.root / "flatpak-ps", "");

  // pkexec: 126 when its dialog was dismissed, 127 when not authorised.
  for (const char* code : {"126", "127"}) {
    write(m.root / "pkexec-exit", code);
    EXPECT_EQ(run("snap|notes-app"), "Permission denied: the uninstaller was not started.") << code;
  }
  i18n::set("fr");
  EXPECT_EQ(run("snap|notes-app"), "Autorisation refusée : le désinstalleur n'a pas été lancé.");
  i18n::set("en");
  // Any exit other than 126 or 127 counts as started. Whether the program is gone is left to a
  // later check.
  write(m.root / "pkexec-exit", "1");
  EXPECT_EQ(run("snap|notes-app"), "ok") << "any other end: the caller asks whether it is still installed";

  // With pkexec gone from PATH, the spawn itself fails, and the message carries the OS error text
  // with errno 2.
  fs::remove(m.bin / "pkexec");
  EXPECT_EQ(run("dpkg|fixture-editor"), "The uninstaller could not be started: No such file or directory (os error 2).");
  // The shell text in the refused keys never ran, either in the machine folder or in the home
  // folder.
  EXPECT_FALSE(fs::exists(m.root / "pwned"));
  EXPECT_FALSE(fs::exists(m.home.path() / "pwned"));
}

TEST(Leftovers, FoundInTheUsersDataPlaces) {
  TempHome home;
  i18n::set("en");
  const fs::path h = home.path();
  // The Linux data places inside the fixture home.
  Roots roots = Roots::for_os(h, platform::Os::Linux);
  write(h / ".var/app/org.example.Zeta/data/db", std::string(5000, 'd'));
  write(h / ".config/GimpFix/prefs", std::string(300, 'p'));
  write(h / ".config/gimpfix/prefs", std::string(200, 'p'));
  write(h / ".cache/gimpfix/thumbs", std::string(4000, 't'));
  write(h / ".local/share/GNU Image Fix/x", std::string(100, 'x'));
  write(h / ".config/Fixture Software/gimpfix/a", std::string(50, 'a'));
  write(h / ".config/Fixture Software/other/a", "a");
  write(h / ".config/Code/User/settings.json", "{}");
  write(h / "Applications/Tool/tool", std::string(10, 't'));

  struct Expected {
    std::string path;
    std::string note;
    bool recommended;
  };
  // Compares the results in order, so it also checks how `leftovers` sorts them.
  auto check = [&](const std::vector<Leftover>& got, const std::vector<Expected>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].entry.path, (h / want[i].path).string()) << what << " #" << i;
      EXPECT_EQ(got[i].note, want[i].note) << what << " #" << i;
      EXPECT_EQ(got[i].recommended, want[i].recommended) << what << " #" << i;
    }
  };

  // A removed Flatpak: its install folder is gone, its data is named by its ID.
  check(leftovers("Zeta Viewer", std::nullopt, (h / ".local/share/flatpak/app/org.example.Zeta").string(), nullptr, roots),
        {{".var/app/org.example.Zeta", "App data", true}}, "flatpak");

  // Every entry matching ignoring case is a candidate, in byte order; sizes sort the result.
  check(leftovers("GNU Image Fix", std::string("Fixture Software GmbH"), "/usr/share/gimpfix", nullptr, roots),
        {{".cache/gimpfix", "Local data and caches", true},
         {".config/GimpFix", "Data and settings", true},
         {".config/gimpfix", "Data and settings", true},
         {".local/share/GNU Image Fix", "Local data and caches · found by name, check it", false},
         {".config/Fixture Software/gimpfix", "Data and settings", true}},
        "package");

  // `Code` holds a settings file, so it is reported but not recommended.
  check(leftovers("Code", std::nullopt, "", nullptr, roots),
        {{".config/Code", "Data and settings · contains protected data", false}}, "protected data inside");
  // An install folder inside the home folder is itself listed as a leftover.
  check(leftovers("Tool", std::nullopt, (h / "Applications/Tool").string(), nullptr, roots),
        {{"Applications/Tool", "Program folder", true}}, "install folder in the home folder");
  // "Data" is not usable, and `/usr/lib/bin` gives no usable folder name, so nothing is found.
  check(leftovers("Data", std::nullopt, "/usr/lib/bin", nullptr, roots), {}, "nothing usable");

  i18n::set("fr");
  auto fr = leftovers("GNU Image Fix", std::nullopt, "", nullptr, roots);
  ASSERT_EQ(fr.size(), 1u);
  EXPECT_EQ(fr[0].note, "Données locales et caches · trouvé par le nom, à vérifier");
  i18n::set("en");

  // The record: the Entry's keys, then the note and the flag.
  auto one = leftovers("Zeta Viewer", std::nullopt, "/x/org.example.Zeta", nullptr, roots);
  ASSERT_EQ(one.size(), 1u);
  Json j = to_json(one[0]);
  // The data file is 5000 bytes, so its allocated blocks come to at least that much.
  EXPECT_GE(j["allocated"].get<std::uint64_t>(), 5000u) << "measured: the scan index does not cover it";
  std::vector<std::string> keys;
  // Collects the keys in the order the Json object yields them, to check where `note` and
  // `recommended` come.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.back(), "recommended");
  EXPECT_EQ(keys[keys.size() - 2], "note");
  EXPECT_EQ(keys.front(), "name");
}

}  // namespace
