// The process runner and the launches, with real programs. Only the desktop's opener (xdg-open)
// is replaced, by a script first in PATH that records its arguments, since no desktop runs here.
#include <chrono>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "platform/os/text.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A RunSpec for one shell line, used where a test needs pipes, redirection or background jobs.
platform::RunSpec sh(const std::string& line) {
  platform::RunSpec spec;
  spec.program = "sh";
  spec.args = {"-c", line};
  return spec;
}

// Selects English for one test and restores French at scope exit, so expected texts can be English
// without changing the language later tests see.
struct English {
  English() { i18n::set("en"); }
  ~English() { i18n::set("fr"); }
};

TEST(PlatformRun, DrainsOneMebibyteOnBothStreamsWithoutDeadlock) {
  // Each stream alone overfills a pipe many times over; interleaved writes make a runner that
  // reads one stream to its end before the other stall.
  auto spec = sh("i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero | tr '\\0' o; head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done");
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, std::string(1 << 20, 'o'));
  EXPECT_EQ(r->err, std::string(1 << 20, 'e'));
}

TEST(PlatformRun, HungProgramIsKilledAtItsLimitWithItsChildren) {
  testing::TempHome home;
  fs::path marker = home.path() / "grandchild-survived";
  // The shell starts a grandchild that would write the marker later; killing the whole group
  // takes it down too.
  auto spec = sh("(sleep 2; touch '" + marker.string() + "') & echo started; sleep 60");
  // A 400 ms limit against a 60 s sleep: the 5 s bound shows the runner does not wait for the
  // sleep, and the 2.5 s pause afterwards outlasts the grandchild's 2 s delay, so a surviving
  // grandchild would have written the marker.
  spec.timeout = std::chrono::milliseconds(400);
  auto start = Clock::now();
  auto r = platform::run(spec);
  auto took = Clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "started\n");
  EXPECT_LT(took, std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(PlatformRun, EndsWhenTheProgramEndsEvenIfADescendantKeepsItsOutput) {
  // setsid puts the sleeper out of the child's group, as a daemon would; it prints its pid so
  // that the test can end it.
  auto spec = sh("setsid sleep 30 & echo $!");
  spec.timeout = std::chrono::seconds(20);
  auto start = Clock::now();
  auto r = platform::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  // The detached sleeper keeps the output pipe open, so finishing well under 5 s shows the run
  // ends at the child's exit, not at end of output; killing it avoids a leftover process.
  pid_t sleeper = static_cast<pid_t>(std::stol(r->out));
  ::kill(sleeper, SIGKILL);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(PlatformRun, ArgumentsAreNeverParsedByAShell) {
  platform::RunSpec spec;
  spec.program = "printf";
  // Each argument reaches printf as one word: the space, the command substitution, the glob and
  // the semicolon are printed literally.
  spec.args = {"[%s]", "a b", "$(id)", "*", ";echo x"};
  auto r = platform::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "[a b][$(id)][*][;echo x]");
}

TEST(PlatformRun, EnvironmentWorkingFolderAndInput) {
  testing::TempHome home;
  ::setenv("ANTHROPIC_API_KEY", "sk-secret", 1);
  ::setenv("ZEMBROL_TEST_DROP", "x", 1);
  auto spec = sh("echo \"key=${ANTHROPIC_API_KEY-unset} drop=${ZEMBROL_TEST_DROP-unset} add=$ZEMBROL_TEST_ADD\"; pwd; cat; echo \"in=$?\"");
  // A nullopt value removes a variable and a string sets one. The first variable set above is not
  // named here, yet the expected output shows it unset, so the runner drops it on its own.
  spec.env = {{"ZEMBROL_TEST_DROP", std::nullopt}, {"ZEMBROL_TEST_ADD", "yes"}};
  spec.cwd = home.path();
  auto r = platform::run(spec);
  ::unsetenv("ANTHROPIC_API_KEY");
  ::unsetenv("ZEMBROL_TEST_DROP");
  ASSERT_TRUE(r.ok()) << r.error();
  // No input is given, so cat meets end of file at once and exits 0; pwd prints the resolved
  // folder, hence fs::canonical.
  EXPECT_EQ(r->out, "key=unset drop=unset add=yes\n" + fs::canonical(home.path()).string() + "\nin=0\n");
}

TEST(PlatformRun, DescriptorsOfTheParentAreNotInherited) {
  testing::TempHome home;
  fs::path file = home.write("held", "x");
  // Opened without close-on-exec, so only the runner itself can keep it out of the child.
  int fd = ::open(file.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  auto r = platform::run(sh("ls /proc/self/fd"));
  ::close(fd);
  ASSERT_TRUE(r.ok());
  // 0, 1, 2 and the folder ls itself is reading.
  EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 4) << r->out;
}

TEST(PlatformCommandOutput, TextsOfItsThreeOutcomes) {
  English en;
  auto good = platform::command_output("sh", {"-c", "printf 'out\\n\\377'; echo err >&2"});
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(*good, "out\n\xEF\xBF\xBD");  // stderr dropped, invalid UTF-8 replaced, not trimmed

  auto missing = platform::command_output("zembrol-no-such-tool", {"--version"});
  ASSERT_FALSE(missing.ok());
  // A program that cannot be started is reported as its name followed by the error text for errno
  // 2.
  EXPECT_EQ(missing.error(), "zembrol-no-such-tool: No such file or directory (os error 2)");

  auto bad = platform::command_output("sh", {"-c", "echo partial; exit 3"});
  ASSERT_FALSE(bad.ok());
  // A nonzero exit gives a translated message naming the program; the partial output is not
  // returned.
  EXPECT_EQ(bad.error(), "sh returned an error code");
  i18n::set("fr");
  EXPECT_EQ(platform::command_output("false", {}).error(), "false a renvoyé un code d'erreur");
  i18n::set("en");

  auto spec = sh("sleep 30");
  spec.timeout = std::chrono::milliseconds(200);
  // A timeout is reported with the same message as a nonzero exit.
  EXPECT_EQ(platform::command_output(spec).error(), "sh returned an error code");
}

TEST(PlatformUserShell, LastSixLinesAndFailures) {
  English en;
  ::setenv("SHELL", "/bin/sh", 1);
  auto ten = platform::user_shell("for i in 1 2 3 4 5 6 7 8 9 10; do echo line$i; done");
  ASSERT_TRUE(ten.ok()) << ten.error();
  // Only the last six lines are kept: line5 to line10 of ten.
  EXPECT_EQ(*ten, "line5\nline6\nline7\nline8\nline9\nline10");

  auto crlf = platform::user_shell("printf 'a\\r\\n\\r\\nb\\r\\n'");
  ASSERT_TRUE(crlf.ok());
  // CR LF endings become LF and the trailing newline is dropped, while the empty middle line is
  // kept.
  EXPECT_EQ(*crlf, "a\n\nb");

  // Standard error follows standard output.
  auto both = platform::user_shell("echo err >&2; echo out");
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(*both, "out\nerr");

  auto failed_quietly = platform::user_shell("exit 4");
  ASSERT_FALSE(failed_quietly.ok());
  // A failure with no output gives a generic translated message; with output, that output becomes
  // the error text.
  EXPECT_EQ(failed_quietly.error(), "The command failed.");
  auto failed_loudly = platform::user_shell("echo 'no cache here' >&2; exit 1");
  EXPECT_EQ(failed_loudly.error(), "no cache here");

  testing::TempHome home;
  auto in_folder = platform::user_shell("pwd", home.path());
  ASSERT_TRUE(in_folder.ok());
  EXPECT_EQ(*in_folder, fs::canonical(home.path()).string());
  auto nowhere = platform::user_shell("pwd", home.path() / "missing");
  ASSERT_FALSE(nowhere.ok());
  // A missing working folder is reported by its error text alone, with no program name.
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

TEST(PlatformPrograms, GitAndExecutableLookups) {
  testing::TempHome home;
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  // git_binary is only required to return git where git actually runs here.
  if (platform::command_output("git", {"--version"}).ok()) {
    EXPECT_EQ(platform::git_binary(), "git");
  }
  ::setenv("PATH", (home.path() / "empty-bin").c_str(), 1);
  // With PATH set to a folder that does not exist, no git is found.
  EXPECT_FALSE(platform::git_binary().has_value());
  ::setenv("PATH", saved.c_str(), 1);

  fs::path tool = home.write("bin/docker", "#!/bin/sh\n");
  fs::create_directories(home.path() / "folder-named-docker" / "docker");
  // The first candidate that exists as a regular file wins; the missing path and the folder are
  // skipped. With no usable candidate, the bare name comes back.
  EXPECT_EQ(platform::executable("docker", {home.path() / "missing/docker", home.path() / "folder-named-docker/docker", tool}),
            tool.string());
  EXPECT_EQ(platform::executable("docker", {home.path() / "missing/docker"}), "docker");
}

TEST(PlatformText, LowerCaseTrimAndReplacement) {
  EXPECT_EQ(os::lower("\xC3\x89LAN.EXE"), "\xC3\xA9lan.exe");
  // A byte that is not UTF-8 becomes U+FFFD as well as the text being lower-cased.
  EXPECT_EQ(os::lower("Code\xFF"), "code\uFFFD");
  EXPECT_EQ(os::trim_unicode("\u3000\t key \u00A0\n"), "key");
  // Unicode spaces such as the ideographic, no-break and em space are trimmed, and text made only
  // of them becomes empty.
  EXPECT_EQ(os::trim_unicode(" \u2003 "), "");
  EXPECT_EQ(os::utf8_lossy("a\xE2\x82z"), "a\uFFFDz");
}

// A child that runs for a while under a name of our choosing.
struct NamedChild {
  std::thread runner;
  // Runs the program on a thread with a 3 s limit, then waits 400 ms so the child is up before the
  // test looks; the destructor joins, so the test ends only once the child has ended or been
  // killed.
  explicit NamedChild(const fs::path& program, std::vector<std::string> args = {"3"}) {
    runner = std::thread([program, args] {
      platform::RunSpec spec;
      spec.program = program.string();
      spec.args = args;
      spec.timeout = std::chrono::seconds(3);
      (void)platform::run(spec);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  ~NamedChild() { runner.join(); }
};

TEST(PlatformRunningApps, LowerCasedWithoutExeSuffixes) {
  testing::TempHome home;
  fs::path program = home.path() / "Setup.EXE.exe";
  fs::copy_file("/bin/sleep", program);
  NamedChild child(program);
  auto apps = platform::running_apps();
  // Setup.EXE.exe becomes setup: both .exe suffixes come off whatever their case, and the name is
  // lower-cased.
  EXPECT_TRUE(apps.count("setup")) << "the copied sleep runs as Setup.EXE.exe";
  // The test binary itself must appear among the running programs.
  EXPECT_TRUE(apps.count("platform_programs_test"));
  for (const auto& name : apps) {
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    EXPECT_FALSE(name.size() >= 4 && name.substr(name.size() - 4) == ".exe") << name;
  }
}

TEST(PlatformOpenFiles, NamesTheProgramHoldingAPath) {
  testing::TempHome home;
  fs::path held = home.write("held.txt", "x");
  fs::path free = home.write("free.txt", "x");
  // The shell opens the file on descriptor 3 and then execs sleep, so the descriptor stays open in
  // a process named sleep.
  NamedChild child("/bin/sh", {"-c", "exec 3<'" + held.string() + "'; exec sleep 3"});
  auto map = platform::open_files({held.string(), free.string()});
  ASSERT_EQ(map.count(held.string()), 1u);
  EXPECT_EQ(map[held.string()], "sleep");
  EXPECT_EQ(map.count(free.string()), 0u);
  // An empty list of paths gives an empty map.
  EXPECT_TRUE(platform::open_files({}).empty());
}

// xdg-open replaced by a script that records its arguments, one per line.
struct RecordingOpener {
  testing::TempHome& home;
  fs::path log;
  std::string saved_path;
  // The fake xdg-open comes first in PATH and appends each argument, one per line, to opened.log;
  // the destructor restores PATH.
  explicit RecordingOpener(testing::TempHome& h) : home(h), log(h.path() / "opened.log") {
    fs::path bin = home.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
    fs::permissions(bin, fs::perms::owner_all);
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((home.path() / "bin").string() + ":" + saved_path).c_str(), 1);
  }
  ~RecordingOpener() { ::setenv("PATH", saved_path.c_str(), 1); }
  // Polls up to 200 times every 10 ms for the log, then waits 50 ms more so a late write is
  // included; an absent log gives an empty string.
  std::string wait_for_log() {
    for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(log) ? testing::read_text(log) : std::string();
  }
};

TEST(PlatformPreview, RefusesProgramsScriptsLinksToThemAndExecutables) {
  English en;
  testing::TempHome home;
  RecordingOpener opener(home);
  const std::string refusal = "No preview for a program, script or shortcut: nothing was launched.";
  fs::path script = home.write("tools/run-me", "#!/bin/sh\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::path photo = home.write("photo.jpg", "jpeg");
  fs::create_symlink(script, home.path() / "innocent.jpg");
  fs::create_symlink(home.write("tools/launcher.desktop", "[Desktop Entry]\n"), home.path() / "notes.txt");
  ASSERT_EQ(::mkfifo((home.path() / "pipe.txt").c_str(), 0644), 0);
  // Refused: executable or shortcut extensions in any case, links whose target is a script or a
  // desktop entry, an executable script with no extension, and a FIFO.
  for (const fs::path& p : {home.write("Setup.EXE", ""), home.write("script.PS1", ""), home.write("Link.lnk", ""),
                            home.write("deploy.sh", ""), home.path() / "innocent.jpg", home.path() / "notes.txt", script,
                            home.path() / "pipe.txt"}) {
    auto r = platform::preview(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), refusal) << p;
  }
  EXPECT_FALSE(platform::preview(home.path() / "missing.jpg").ok());
  EXPECT_FALSE(fs::exists(opener.log)) << "nothing may have been started";

  // A link to a picture opens the picture itself; a dotfile has no extension; folders open.
  fs::create_symlink(photo, home.path() / "shortcut-to-photo");
  for (const fs::path& p : {home.path() / "shortcut-to-photo", home.write(".bashrc", "x"), home.path() / "tools"}) {
    fs::remove(opener.log);
    auto r = platform::preview(p);
    ASSERT_TRUE(r.ok()) << p << ": " << (r ? "" : r.error());
    int status;
    // preview returns the opener's pid; waiting on it before reading the log ensures the opener
    // has finished writing.
    ASSERT_EQ(::waitpid(*r, &status, 0), *r);
    // The opener receives the canonical path, so the link is resolved to the photo itself.
    EXPECT_EQ(opener.wait_for_log(), fs::canonical(p).string() + "\n");
  }
}

TEST(PlatformLaunches, OpenUrlAndRevealFallBackToTheParentFolder) {
  testing::TempHome home;
  RecordingOpener opener(home);
  // The URL reaches the opener as one argument, so the ampersand in the query is not read by a
  // shell.
  ASSERT_TRUE(platform::open_url("https://example.invalid/a?b=c&d").ok());
  EXPECT_EQ(opener.wait_for_log(), "https://example.invalid/a?b=c&d\n");

  fs::remove(opener.log);
  // No session bus to ask the file manager: the parent folder is opened.
  std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);
  fs::path item = home.write("docs/report.pdf", "x");
  auto r = platform::reveal(item);
  if (saved.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(opener.wait_for_log(), item.parent_path().string() + "\n");

  ::setenv("PATH", (home.path() / "nothing").c_str(), 1);
  auto none = platform::open_url("https://example.invalid/");
  ::setenv("PATH", opener.saved_path.c_str(), 1);
  ASSERT_FALSE(none.ok());
  // With no opener in PATH the error is the French text for errno 2, as this test has no English
  // guard.
  EXPECT_EQ(none.error(), "Aucun fichier ou dossier de ce nom (erreur système 2)");
}

constexpr const char* bus_flag = "ZEMBROL_TEST_FILE_MANAGER_BUS";

// Inside a private session bus where a stand-in file manager records what it is asked to show.
TEST(PlatformRevealSession, AsksTheFileManagerToShowTheItem) {
  const char* log = std::getenv(bus_flag);
  if (!log) GTEST_SKIP() << "runs inside the private bus of PlatformLaunches.RevealAsksTheFileManagerOnTheSessionBus";
  testing::TempHome home;
  RecordingOpener opener(home);
  fs::path item = home.write("docs/my report #1.pdf", "x");
  ASSERT_TRUE(platform::reveal(item).ok());
  for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The item goes out as a file URI with the space and the hash sign percent-encoded.
  EXPECT_EQ(testing::read_text(log), "file://" + home.path().string() + "/docs/my%20report%20%231.pdf\n");
  EXPECT_FALSE(fs::exists(opener.log)) << "the parent folder must not be opened as well";
}

TEST(PlatformLaunches, RevealAsksTheFileManagerOnTheSessionBus) {
  if (std::getenv(bus_flag)) GTEST_SKIP();
  testing::TempHome home;
  // The service writes to a temporary name and renames it, so the polling reader never sees a
  // half-written log.
  fs::path service = home.write("file_manager.py", R"(import sys
from gi.repository import Gio, GLib
XML = """<node><interface name='org.freedesktop.FileManager1'>
<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
</interface></node>"""
log = sys.argv[1]
def call(conn, sender, path, iface, method, params, invocation):
    uris, _ = params.unpack()
    with open(log + '.tmp', 'w') as f:
        f.write(''.join(u + '\n' for u in uris))
    import os
    os.rename(log + '.tmp', log)
    invocation.return_value(None)
def acquired(conn, name):
    conn.register_object('/org/freedesktop/FileManager1', Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call)
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.FileManager1', 0, acquired, None, None)
GLib.MainLoop().run()
)");
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  platform::RunSpec spec;
  spec.program = "dbus-run-session";
  // Inside the private bus the script starts the service, waits up to 10 s for its name (exit 90
  // if it never appears), reruns this binary limited to PlatformRevealSession, then stops the
  // service and returns the test's code.
  spec.args = {"--", "sh", "-c",
               "/usr/bin/python3 \"$ZEMBROL_TEST_SERVICE\" \"$ZEMBROL_TEST_FILE_MANAGER_BUS\" & "
               "timeout 10 gdbus wait --session org.freedesktop.FileManager1 || exit 90; "
               "\"$ZEMBROL_TEST_SELF\" --gtest_filter='PlatformRevealSession.*'; rc=$?; kill $!; exit $rc"};
  spec.env = {{bus_flag, (home.path() / "shown.log").string()},
              {"ZEMBROL_TEST_SERVICE", service.string()},
              {"ZEMBROL_TEST_SELF", self.string()},
              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  spec.timeout = std::chrono::seconds(60);
  auto r = platform::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_NE(r->exit_code, 90) << "the stand-in file manager did not start: " << r->err;
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  // Requiring exactly one passed test catches a filter that matched nothing, which would also exit
  // 0.
  EXPECT_NE(r->out.find("[  PASSED  ] 1 test."), std::string::npos) << r->out;
}

TEST(PlatformTexts, FileManagerTrashAndPermissionHintFollowTheLanguage) {
  i18n::set("fr");
  EXPECT_EQ(platform::file_manager(), "le gestionnaire de fichiers");
  EXPECT_EQ(platform::trash_name(), "Corbeille");
  std::string fr_hint = platform::permission_hint();
  i18n::set("en");
  EXPECT_EQ(platform::file_manager(), "the file manager");
  EXPECT_EQ(platform::trash_name(), "Trash");
  // The permission hint is only required to differ between the two languages.
  EXPECT_NE(platform::permission_hint(), fr_hint);
  i18n::set("fr");
}

}  // namespace
}  // namespace zembrol
