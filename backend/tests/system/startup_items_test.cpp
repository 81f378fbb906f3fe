// Startup programs on fixture autostart folders: the listing rules, the switch written byte for
// byte into the user's folder only, the refusals and the journal.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "support/testing.hpp"
#include "system/startup_items.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;
using zembrol::testing::slurp;
using zembrol::testing::write;

namespace {

// Evaluated once, before any test runs. It records whether this process could get a mount
// namespace of its own, which the read-only bind mount test needs.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

// A home with two system folders in $XDG_CONFIG_DIRS, the first the more important.
struct Autostart {
  // Members are initialised in declaration order, so the home exists before the three folder paths
  // are built from it.
  TempHome home;
  fs::path user = home.path() / ".config/autostart";
  fs::path sys1 = home.path() / "etc1/autostart";
  fs::path sys2 = home.path() / "etc2/autostart";
  // The old value is captured before the constructor overwrites the variable. had_dirs keeps
  // "unset" apart from "set to empty", so the destructor can restore either state exactly.
  std::string saved_dirs = std::getenv("XDG_CONFIG_DIRS") ? std::getenv("XDG_CONFIG_DIRS") : "";
  bool had_dirs = std::getenv("XDG_CONFIG_DIRS") != nullptr;

  // etc1 comes first in the list, so sys1 takes precedence over sys2 for a file name present in
  // both.
  Autostart() {
    ::setenv("XDG_CONFIG_DIRS", ((home.path() / "etc1").string() + ":" + (home.path() / "etc2").string()).c_str(), 1);
    i18n::set("en");
  }
  ~Autostart() {
    if (had_dirs) ::setenv("XDG_CONFIG_DIRS", saved_dirs.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_DIRS");
  }
};

// Builds a minimal application entry. Any extra text is appended after the Exec line as is, so it
// must end with its own line feed.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// Returns a pointer into the given vector. It is no longer valid once that vector is reassigned,
// as happens when the list is read again.
const StartupItem* by_id(const std::vector<StartupItem>& items, const std::string& id) {
  for (const auto& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

TEST(ExecutableOf, CommandLines) {
  struct Case {
    const char* line;
    const char* program;
  } cases[] = {
      {"\"/opt/My App/app\" --tray", "/opt/My App/app"},
      {"\"/opt/My App/app --tray", "/opt/My App/app --tray"},
      {"  /usr/bin/redshift-gtk -l 48:2", "/usr/bin/redshift-gtk"},
      {"notepad", "notepad"},
      {"C:\\A B\\x.EXE /s", "C:\\A B\\x.EXE"},
      {"env LANG=C tool", "env"},
      {"\t \n", ""},
  };
  // A quoted program runs to its closing quote, or to the end of the line if the quote never
  // closes. Otherwise the program is the first word after leading blanks, so "env LANG=C tool"
  // gives "env". A blank line gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(startup_items::executable_of(c.line), c.program) << c.line;
}

TEST(WithHidden, OtherLinesKeptByteForByte) {
  struct Case {
    const char* what;
    std::string file;
    bool hidden;
    std::string expected;
  } cases[] = {
      {"added after the group's last key, other groups untouched",
       "# keep\n[Desktop Entry]\nType=Application\nExec=a  --x\n\n[Desktop Action new]\nExec=b\n", true,
       "# keep\n[Desktop Entry]\nType=Application\nExec=a  --x\nHidden=true\n\n[Desktop Action new]\nExec=b\n"},
      {"replaced in place, CRLF kept",
       "[Desktop Entry]\r\nHidden = false\r\nType=Application\r\n", true,
       "[Desktop Entry]\r\nHidden=true\r\nType=Application\r\n"},
      {"no final line feed stays without one",
       "[Desktop Entry]\nType=Application", true, "[Desktop Entry]\nType=Application\nHidden=true"},
      {"turning on sets a false GNOME switch true",
       "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\nHidden=true\n", false,
       "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=true\nHidden=false\n"},
      {"turning off leaves the GNOME switch alone",
       "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", true,
       "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\nHidden=true\n"},
      {"a key of another group named Hidden is not the entry's",
       "[Desktop Entry]\nType=Application\n[Other]\nHidden=true\n", false,
       "[Desktop Entry]\nType=Application\nHidden=false\n[Other]\nHidden=true\n"},
  };
  // The key is normalised to "Hidden=true/false" and spaces around the equals sign are dropped. It
  // goes after the last key of [Desktop Entry], ahead of a blank line or the next group header.
  // Line endings and a missing final line feed are kept. Turning on also flips a false GNOME
  // switch; turning off leaves it alone.
  for (const auto& c : cases) EXPECT_EQ(startup_items::with_hidden(c.file, c.hidden), c.expected) << c.what;
}

TEST(StartupList, UserFileWinsAndTheRulesOfTheListing) {
  Autostart a;
  write(a.user / "mine.desktop", entry("Mine", "/home/me/bin/mine", "Name[fr]=La mienne\n"));
  write(a.sys1 / "shared.desktop", entry("Shared", "shared --daemon"));
  // Same file name as in sys1, which comes first in the search order, so "Shadowed" must not
  // appear in the listing.
  write(a.sys2 / "shared.desktop", entry("Shadowed", "other"));
  write(a.sys2 / "tracker.desktop", entry("Tracker", "/usr/libexec/tracker-miner"));
  write(a.sys1 / "override.desktop", entry("System copy", "sync"));
  // A user file named like a system one overrides it. The item keeps its system id but takes the
  // user copy's name, command, folder and Hidden state.
  write(a.user / "override.desktop", entry("User copy", "sync --mine", "Hidden=true\n"));
  write(a.sys1 / "gnome-off.desktop", entry("Gnome off", "g", "X-GNOME-Autostart-enabled=false\n"));
  // Has no Name key, so the listing falls back to the file name without ".desktop".
  write(a.sys1 / "nameless.desktop", "[Desktop Entry]\nType=Application\nExec=n\n");
  // A link entry, a file that is not a desktop entry, a folder with a .desktop name, the
  // application's own entry and a non-.desktop file are all left out of the listing below. A
  // merely similar name such as zembrol-helper stays listed.
  write(a.sys1 / "link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.org\n");
  write(a.sys1 / "broken.desktop", "not a desktop file\n");
  fs::create_directories(a.sys1 / "folder.desktop");
  write(a.user / "com.zembrol.desktop.desktop", entry("Zembrol", "zembrol --background"));
  write(a.user / "zembrol-helper.desktop", entry("Zembrol helper", "helper"));
  write(a.user / "notes.txt", "x");

  auto items = startup_items::list();
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"folder|system|gnome-off.desktop", "folder|user|mine.desktop",
                                           "folder|system|nameless.desktop", "folder|system|shared.desktop",
                                           "folder|system|override.desktop", "folder|user|zembrol-helper.desktop",
                                           "folder|system|tracker.desktop"}));

  const auto* shared = by_id(items, "folder|system|shared.desktop");
  ASSERT_TRUE(shared);
  // Absent protection and publisher are written as null. The location is the folder holding the
  // file, not the file itself.
  EXPECT_EQ(startup_items::to_json(*shared).dump(),
            R"({"id":"folder|system|shared.desktop","name":"Shared","command":"shared --daemon","location":)" +
                Json(a.sys1.string()).dump() + R"(,"system":true,"enabled":true,"protected":null,"publisher":null})");

  const auto* over = by_id(items, "folder|system|override.desktop");
  EXPECT_EQ(over->name, "User copy");
  EXPECT_EQ(over->command, "sync --mine");
  EXPECT_EQ(over->location, a.user.string());
  // Still marked system, although the file that decides its state sits in the user folder.
  EXPECT_TRUE(over->system);
  EXPECT_FALSE(over->enabled);
  EXPECT_FALSE(by_id(items, "folder|system|gnome-off.desktop")->enabled);
  EXPECT_EQ(by_id(items, "folder|system|nameless.desktop")->name, "nameless");
  EXPECT_EQ(by_id(items, "folder|system|tracker.desktop")->protected_reason, "System component: leave it on.");
  EXPECT_FALSE(by_id(items, "folder|user|mine.desktop")->system);
  EXPECT_EQ(by_id(items, "folder|user|mine.desktop")->name, "Mine");

  // Listing again in French picks the localized Name[fr] and the French protection text. Earlier
  // pointers died when items was reassigned, so by_id looks them up again.
  i18n::set("fr");
  items = startup_items::list();
  EXPECT_EQ(by_id(items, "folder|user|mine.desktop")->name, "La mienne");
  EXPECT_EQ(by_id(items, "folder|system|tracker.desktop")->protected_reason, "Composant du système : à laisser actif.");
  i18n::set("en");
}

TEST(StartupSet, UserItemOffAndOnByteForByte) {
  Autostart a;
  const std::string original = "[Desktop Entry]\n# comment\nType=Application\nName=Mine\nExec=mine  -q\n";
  write(a.user / "mine.desktop", original);
  Journal journal(a.home.data_folder());

  // Turning a user item off appends the key to the file in place. Turning it on again rewrites
  // that same line, leaving every other byte untouched.
  auto off = startup_items::set_enabled(journal, "folder|user|mine.desktop", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(slurp(a.user / "mine.desktop"), original + "Hidden=true\n");

  auto on = startup_items::set_enabled(journal, "folder|user|mine.desktop", true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(slurp(a.user / "mine.desktop"), original + "Hidden=false\n");
  // The folder holds only the edited file afterwards, so a temporary file used for the write does
  // not linger.
  EXPECT_EQ(std::distance(fs::directory_iterator(a.user), fs::directory_iterator()), 1) << "no temporary file left";

  auto changes = journal.read();
  // The journal reads newest first: entry 0 is the switch back on.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].enabled);
  EXPECT_FALSE(changes[1].enabled);
  EXPECT_EQ(changes[0].name, "Mine");
}

TEST(StartupSet, SystemItemIsOverriddenForTheUserOnly) {
  Autostart a;
  const std::string system = entry("Shared", "shared");
  write(a.sys1 / "shared.desktop", system);
  Journal journal(a.home.data_folder());

  // Turning off a system item writes a copy of the system file, with Hidden=true added, into the
  // user folder. The system file itself stays unchanged.
  ASSERT_TRUE(startup_items::set_enabled(journal, "folder|system|shared.desktop", false));
  EXPECT_EQ(slurp(a.user / "shared.desktop"), system + "Hidden=true\n");
  EXPECT_EQ(slurp(a.sys1 / "shared.desktop"), system);
  auto on = startup_items::set_enabled(journal, "folder|system|shared.desktop", true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->enabled);
  // Turning it back on deletes the copy written by the previous call instead of leaving a
  // Hidden=false copy behind.
  EXPECT_FALSE(fs::exists(a.user / "shared.desktop")) << "our own override is taken away";

  // An override the user made is edited, never replaced or removed.
  const std::string mine = entry("Shared", "shared --my-flags");
  write(a.user / "shared.desktop", mine);
  ASSERT_TRUE(startup_items::set_enabled(journal, "folder|system|shared.desktop", false));
  EXPECT_EQ(slurp(a.user / "shared.desktop"), mine + "Hidden=true\n");
  ASSERT_TRUE(startup_items::set_enabled(journal, "folder|system|shared.desktop", true));
  EXPECT_EQ(slurp(a.user / "shared.desktop"), mine + "Hidden=false\n");

  // A system entry that is itself off is turned on by an override that says so.
  const std::string off = entry("Quiet", "quiet", "X-GNOME-Autostart-enabled=false\n");
  write(a.sys2 / "quiet.desktop", off);
  // The system entry is off through its GNOME switch, so the new user override must flip that
  // switch to true as well as add Hidden=false.
  auto quiet = startup_items::set_enabled(journal, "folder|system|quiet.desktop", true);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->enabled);
  EXPECT_EQ(slurp(a.user / "quiet.desktop"),
            "[Desktop Entry]\nType=Application\nName=Quiet\nExec=quiet\nX-GNOME-Autostart-enabled=true\nHidden=false\n");
}

TEST(StartupSet, Refusals) {
  Autostart a;
  const std::string guard = entry("ClamAV notifier", "clamtk");
  // The system copy is already hidden, yet turning it off is still refused because the item is
  // protected.
  write(a.sys1 / "clam.desktop", guard + "Hidden=true\n");
  write(a.user / "mine.desktop", entry("Mine", "mine"));
  Journal journal(a.home.data_folder());

  auto missing = startup_items::set_enabled(journal, "folder|user|gone.desktop", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Item not found: refresh the list.");
  i18n::set("fr");
  // The same missing-item refusal, now checked in French.
  missing = startup_items::set_enabled(journal, "folder|user|gone.desktop", false);
  EXPECT_EQ(missing.error(), "Élément introuvable : actualisez la liste.");
  i18n::set("en");

  // Off is refused for a protected item and writes nothing; on is carried out.
  auto refused = startup_items::set_enabled(journal, "folder|system|clam.desktop", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This item is protected: it cannot be turned off here.");
  EXPECT_FALSE(fs::exists(a.user / "clam.desktop"));
  // A refusal writes neither an override file nor a journal entry.
  EXPECT_TRUE(journal.read().empty());
  auto on = startup_items::set_enabled(journal, "folder|system|clam.desktop", true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->enabled);

  // The state the item already has: nothing written, still journaled.
  const std::string before = slurp(a.user / "mine.desktop");
  // Already on: the file stays byte for byte, but the request is journaled. The two entries are
  // the clam switch on and this one.
  ASSERT_TRUE(startup_items::set_enabled(journal, "folder|user|mine.desktop", true));
  EXPECT_EQ(slurp(a.user / "mine.desktop"), before);
  EXPECT_EQ(journal.read().size(), 2u);
}

TEST(StartupSet, AFailedWriteAnswersTheSystemText) {
  if (!private_mounts) GTEST_SKIP() << "no private mount namespace here";
  Autostart a;
  write(a.sys1 / "shared.desktop", entry("Shared", "shared"));
  fs::create_directories(a.user);
  // Bind-mounts the user folder onto itself, then remounts that mount read-only. Writing the
  // override then fails with the system's own error.
  ASSERT_EQ(::mount(a.user.c_str(), a.user.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, a.user.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  Journal journal(a.home.data_folder());
  // The mount is detached right after the call, before any assertion can end the test, so a
  // failure never leaves the folder read-only.
  auto r = startup_items::set_enabled(journal, "folder|system|shared.desktop", false);
  ::umount2(a.user.c_str(), MNT_DETACH);
  ASSERT_FALSE(r);
  // The error is the system's text for errno 30, followed by the code, with no translation.
  EXPECT_EQ(r.error(), "Read-only file system (os error 30)");
  EXPECT_TRUE(journal.read().empty()) << "a refused switch is not journaled";
}

TEST(StartupJournal, KeepsTheNewest200InItsLayout) {
  TempHome home;
  Journal journal(home.data_folder());
  Json full = Json::array();
  // Pre-fills the journal with 200 entries, newest first (stamps 200 down to 1), in the indented
  // layout the journal itself writes.
  for (std::uint64_t i = 200; i >= 1; --i) full.push_back(startup_items::to_json(Change{i, "folder|user|x.desktop", "X", i % 2 == 0}));
  write(journal.path(), full.dump(2));
  ASSERT_EQ(journal.read().size(), 200u);
  journal.record(Change{201, "folder|user|x.desktop", "X", false});
  auto changes = journal.read();
  ASSERT_EQ(changes.size(), 200u);
  EXPECT_EQ(changes.front().unix, 201u);
  // Recording stamp 201 gives 201 entries. Only 200 are kept, so the oldest, stamp 1, is dropped
  // and stamp 2 becomes the last.
  EXPECT_EQ(changes.back().unix, 2u) << "the oldest went";

  TempHome small;
  Journal one(small.data_folder());
  one.record(Change{7, "folder|system|a.desktop", "A", false});
  // The file layout: a two-space indent, keys in the order unix, id, name, enabled, and no final
  // line feed.
  EXPECT_EQ(slurp(small.data_folder() / "startup.json"),
            "[\n  {\n    \"unix\": 7,\n    \"id\": \"folder|system|a.desktop\",\n    \"name\": \"A\",\n"
            "    \"enabled\": false\n  }\n]");
}

TEST(StartupJournal, ADamagedJournalReadsEmptyAndIsReplaced) {
  TempHome home;
  Journal journal(home.data_folder());
  // Each text is rejected as a whole: not JSON, an object instead of an array, a missing key, a
  // duplicated key, a negative stamp.
  const std::string damaged[] = {
      "not json",
      R"({"unix":1,"id":"a","name":"A","enabled":true})",
      R"([{"unix":1,"id":"a","name":"A"}])",
      R"([{"unix":1,"id":"a","name":"A","enabled":true,"enabled":false}])",
      R"([{"unix":-1,"id":"a","name":"A","enabled":true}])",
  };
  for (const auto& text : damaged) {
    write(journal.path(), text);
    EXPECT_TRUE(journal.read().empty()) << text;
  }
  write(journal.path(), R"([{"unix":1,"id":"a","name":"A","enabled":true,"extra":[1]}])");
  // An unknown key alone does not make an entry unreadable.
  ASSERT_EQ(journal.read().size(), 1u) << "unknown keys are ignored";

  write(journal.path(), "not json");
  // Recording over a damaged file does not fail. The file is replaced by a journal holding only
  // the new entry.
  journal.record(Change{9, "folder|user|b.desktop", "B", true});
  auto changes = journal.read();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "B");
}

TEST(StartupInvoke, CommandsAnswerTheItemAndTheJournal) {
  Autostart a;
  write(a.user / "mine.desktop", entry("Mine", "mine"));
  // Runs the headless front end once with these four commands in order, with the language forced
  // to English through LANGUAGE.
  auto out = zembrol::testing::invoke(
      {R"({"cmd":"startup_set","args":{"id":"folder|user|mine.desktop","enabled":false}})",
       R"({"cmd":"startup_journal"})", R"({"cmd":"startup_list"})",
       R"({"cmd":"startup_set","args":{"id":"folder|user|mine.desktop"}})"},
      {{"LANGUAGE", "en"}});
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  const std::string item = R"({"id":"folder|user|mine.desktop","name":"Mine","command":"mine","location":)" +
                           Json(a.user.string()).dump() +
                           R"(,"system":false,"enabled":false,"protected":null,"publisher":null})";
  EXPECT_EQ(out.reply("startup_set")["ok"].dump(), item);
  EXPECT_EQ(out.reply("startup_list")["ok"].dump(), "[" + item + "]");
  const Json journal = out.reply("startup_journal")["ok"];
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["id"], "folder|user|mine.desktop");
  EXPECT_EQ(journal[0]["enabled"], false);
  EXPECT_TRUE(journal[0]["unix"].is_number_unsigned());
  // The second startup_set lacks "enabled" and must answer with an error, while the first one
  // succeeded.
  EXPECT_TRUE(out.replies("startup_set")[1].contains("err"));
}

}  // namespace
