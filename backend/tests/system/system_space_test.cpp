// The system-managed space measured below fixture roots: which files each place takes (and the
// decoys it must not), ties, empty roots, texts in both languages, a folder the user cannot list,
// a cancelled measurement, and the command answering null once a newer call or a cancel came.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <future>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"

#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"
#include "system/disks.hpp"

namespace zembrol {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

struct Language {
  explicit Language(const char* code) { i18n::set(code); }
  ~Language() { i18n::set("fr"); }
};

// The release of the running kernel, or an empty string if uname fails. The fixture keeps that
// release's kernel, which must not be counted.
std::string running_release() {
  struct utsname u;
  return ::uname(&u) == 0 ? u.release : "";
}

// Creates a file of exactly the given number of bytes, filled with 'z'.
void file(const fs::path& p, std::size_t bytes) { testing::write(p, std::string(bytes, 'z')); }

// What du counts for a tree (every entry's apparent size, folders included): the oracle of the
// places that are folders.
std::uint64_t du(const fs::path& p) {
  platform::RunSpec spec;
  spec.program = "du";
  spec.args = {"-s", "-b", p.string()};
  auto r = platform::run(spec);
  if (!r || !r->success()) {
    ADD_FAILURE() << "du " << p;
    return 0;
  }
  // du prints the size, then a tab, then the path; stoull stops at the tab. If du fails, the test
  // fails and 0 is returned.
  return std::stoull(r->out);
}

std::vector<std::string> keys(const std::vector<disks::SystemItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.key);
  return out;
}

const disks::SystemItem* item(const std::vector<disks::SystemItem>& items, const std::string& key) {
  for (const auto& i : items)
    if (i.key == key) return &i;
  return nullptr;
}

// Swap files named three ways, a kernel kept for the running release, one older release, the
// usual folders, and the Windows files the Windows build looks for, which count for nothing here.
fs::path system_fixture(const TempHome& home) {
  fs::path r = home.path() / "root";
  file(r / "swapfile", 3000);
  file(r / "swap.img", 2000);
  file(r / "extra.swap", 1500);
  file(r / "my swap", 500);
  // The swaps table lists /swapfile, a partition and /extra.swap. It also lists "/my swap" with
  // its space written as \040, the way the kernel escapes it.
  testing::write(r / "proc/swaps",
                 "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                 "/swapfile                               file\t\t4\t\t0\t\t-2\n"
                 "/dev/sda4                               partition\t8388604\t\t0\t\t-3\n"
                 "/extra.swap                             file\t\t1\t\t0\t\t-4\n"
                 "/my\\040swap                             file\t\t1\t\t0\t\t-5\n");
  // Windows places at 1 MiB each: counting any of them would change every expected size and order
  // below.
  file(r / "pagefile.sys", 1 << 20);
  file(r / "hiberfil.sys", 1 << 20);
  file(r / "swapfile.sys", 1 << 20);
  file(r / "Windows.old/Windows/explorer.exe", 1 << 20);
  file(r / "Windows/Temp/x.tmp", 1 << 20);
  file(r / "ProgramData/Microsoft/Windows/WER/report.wer", 1 << 20);

  std::string now = running_release();
  // The running release's kernel, initrd and modules, at 1 MiB each, must stay out of the
  // older-kernels figure.
  file(r / "boot" / ("vmlinuz-" + now), 1 << 20);
  file(r / "boot" / ("initrd.img-" + now), 1 << 20);
  file(r / "lib/modules" / now / "kernel/fs.ko", 1 << 20);
  // 7000 bytes, as much as the swap files: a tie.
  file(r / "boot/vmlinuz-5.10.0-9-amd64", 4000);
  file(r / "boot/initrd.img-5.10.0-9-amd64", 2000);
  file(r / "boot/System.map-5.10.0-9-amd64", 500);
  file(r / "boot/config-5.10.0-9-amd64", 500);
  file(r / "boot/grub/grub.cfg", 1 << 20);

  // Only archives counts for downloaded packages; the 1 MiB pkgcache.bin beside it does not.
  file(r / "var/cache/apt/archives/gimp_2.10_amd64.deb", 50000);
  file(r / "var/cache/apt/pkgcache.bin", 1 << 20);
  file(r / "tmp/session/t", 20000);
  file(r / "var/tmp/u", 10000);
  file(r / "var/crash/app.crash", 1000);
  file(r / "var/log/journal/system.journal", 80000);
  return r;
}

TEST(SystemSpace, MeasuresTheLinuxPlacesLargestFirstAndIgnoresWindowsFiles) {
  Language en("en");
  TempHome home;
  fs::path r = system_fixture(home);
  auto items = disks::system_space(Cancel::never(), r);
  // By size: logs (about 80 kB), updates (about 50 kB), temp (20000 + 10000 plus folders), then
  // the two 7000-byte places in their fixed order, then error reports (about 1 kB).
  EXPECT_EQ(keys(items), (std::vector<std::string>{"logs", "updates", "temp", "pagefile", "windows-old", "error-reports"}))
      << "equal sizes keep the fixed order";

  EXPECT_EQ(item(items, "pagefile")->bytes, 7000u) << "each swap file once, the swap partition not at all";
  EXPECT_EQ(item(items, "windows-old")->bytes, 7000u) << "only the release that is not running";
  EXPECT_EQ(item(items, "updates")->bytes, du(r / "var/cache/apt/archives"));
  EXPECT_EQ(item(items, "temp")->bytes, du(r / "tmp") + du(r / "var/tmp"));
  EXPECT_EQ(item(items, "error-reports")->bytes, du(r / "var/crash")) << "no coredump folder: nothing more";
  EXPECT_EQ(item(items, "logs")->bytes, du(r / "var/log"));
  EXPECT_EQ(item(items, "hiberfil"), nullptr);

  for (const auto& i : items) {
    EXPECT_FALSE(i.partial) << i.key;
    // Only the temporary-files place carries a path: its first folder, tmp.
    if (i.key == "temp") EXPECT_EQ(i.path, std::optional<std::string>((r / "tmp").string()));
    else EXPECT_FALSE(i.path.has_value()) << i.key;
  }
  EXPECT_EQ(item(items, "pagefile")->label, "Swap file");
  EXPECT_EQ(item(items, "pagefile")->note, "System virtual memory (/swapfile, active swap files). Managed by the system.");
  EXPECT_EQ(item(items, "windows-old")->note, "Kept after an update to roll back. Remove them with “sudo apt autoremove”.");

  // items[2] is temp, per the order checked above. The key order of its JSON is fixed.
  Json j = disks::to_json(items[2]);
  EXPECT_EQ(j.dump().substr(0, 40), R"({"key":"temp","label":"Temporary files",)");
  std::vector<std::string> order;
  for (const auto& [k, _] : j.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"key", "label", "note", "bytes", "partial", "path"}));
  EXPECT_TRUE(disks::to_json(items[0])["path"].is_null());
}

TEST(SystemSpace, FrenchTexts) {
  Language fr("fr");
  TempHome home;
  auto items = disks::system_space(Cancel::never(), system_fixture(home));
  struct Row {
    const char* key;
    const char* label;
    const char* note;
  } rows[] = {
      {"pagefile", "Fichier d’échange", "Mémoire virtuelle du système (/swapfile, fichiers d’échange actifs). Géré par le système."},
      {"windows-old", "Anciens noyaux Linux",
       "Gardés après une mise à jour pour revenir en arrière. Supprimez-les avec « sudo apt autoremove »."},
      {"updates", "Paquets téléchargés", "Fichiers d’installation d’APT. Videz-les avec « sudo apt clean »."},
      {"temp", "Fichiers temporaires", "Dossiers temporaires du système et des applications."},
      {"error-reports", "Rapports d’erreurs", "Rapports de plantage et vidages mémoire des programmes."},
      {"logs", "Journaux", "Historique technique du système, dont le journal de systemd."},
  };
  for (const auto& row : rows) {
    const auto* i = item(items, row.key);
    ASSERT_NE(i, nullptr) << row.key;
    EXPECT_EQ(i->label, row.label);
    EXPECT_EQ(i->note, row.note);
  }
}

TEST(SystemSpace, OlderKernelsFromModulesOrBootAlone) {
  TempHome home;
  fs::path r = home.path() / "root";
  file(r / "lib/modules" / running_release() / "kernel/a.ko", 300);
  file(r / "lib/modules/4.19.0-old/kernel/b.ko", 1234);
  file(r / "boot/vmlinuz-6.1.0-old", 700);
  file(r / "boot/config-6.1.0-old", 50);
  file(r / "var/crash/core.1", 10);
  file(r / "var/lib/systemd/coredump/core.2", 20);
  auto items = disks::system_space(Cancel::never(), r);
  ASSERT_NE(item(items, "windows-old"), nullptr);
  // An older release can show up through its modules folder, counted as du does, or through boot
  // files alone, counted by size: 700 + 50 = 750.
  EXPECT_EQ(item(items, "windows-old")->bytes, du(r / "lib/modules/4.19.0-old") + 750);
  // Error reports add the systemd coredump folder to var/crash when it exists.
  EXPECT_EQ(item(items, "error-reports")->bytes, du(r / "var/crash") + du(r / "var/lib/systemd/coredump"));
}

TEST(SystemSpace, AnEmptyRootOrACancelledMeasureListsNothing) {
  TempHome home;
  fs::create_directories(home.path() / "empty");
  auto none = disks::system_space(Cancel::never(), home.path() / "empty");
  // Places that find nothing are left out, so an empty root yields an empty array.
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(disks::to_json(none), Json::array());

  Slot slot;
  Cancel token = slot.start(7);
  // Starting measurement 8 supersedes the token of measurement 7, so a measurement run with that
  // old token returns nothing.
  slot.start(8);
  EXPECT_TRUE(disks::system_space(token, system_fixture(home)).empty());
}

class NullSink : public EventSink {
 public:
  // Discards every event the app emits.
  void emit(std::string_view, const Json&) override {}
};

// The second call is dispatched while the first is still measuring (thousands of files keep it
// busy long enough): the one dispatched last has the last word, whichever work starts first.
TEST(SystemSpaceCommand, ANewerCallOrACancelMakesTheRunningOneAnswerNull) {
  TempHome home;
  auto state = std::make_shared<AppState>(home.data_folder(), Roots{});
  state->system_root = system_fixture(home);
  // 3000 one-byte files over 30 folders slow the measurement enough for the second call to arrive
  // while the first still runs.
  for (int i = 0; i < 3000; ++i) file(state->system_root / "var/tmp/bulk" / std::to_string(i % 30) / std::to_string(i), 1);
  NullSink sink;
  App app(state, sink);
  // Turns the handler's callback into a future. The promise is held by a shared pointer captured
  // in the callback, so it outlives this lambda until the answer comes. invoke_handler must accept
  // the command name.
  auto call = [&](const char* name, Json args) {
    auto reply = std::make_shared<std::promise<Outcome>>();
    auto answer = reply->get_future();
    EXPECT_TRUE(invoke_handler(app, name, args, [reply](Outcome o) { reply->set_value(std::move(o)); }));
    return answer;
  };
  for (int round = 0; round < 20; ++round) {
    std::uint64_t id = 10 * (round + 1);
    // Each round uses fresh, rising ids. The older call must answer null and the newer one the six
    // places.
    auto older = call("system_space", {{"measureId", id}});
    auto newer = call("system_space", {{"measureId", id + 1}});
    auto o = older.get(), n = newer.get();
    ASSERT_TRUE(o && n);
    EXPECT_TRUE(o->is_null()) << "round " << round;
    ASSERT_TRUE(n->is_array()) << "round " << round;
    EXPECT_EQ(n->size(), 6u);

    auto cancelled = call("system_space", {{"measureId", id + 2}});
    // The cancel command itself answers null and makes the running measurement answer null too.
    auto cancel = call("cancel_system_space", Json::object());
    auto c = cancelled.get(), k = cancel.get();
    ASSERT_TRUE(c && k);
    EXPECT_TRUE(c->is_null()) << "round " << round;
    EXPECT_TRUE(k->is_null());
  }
  // Waits for background work to finish before the app and its state are destroyed.
  app.wait_idle();
}

// The test-only option of the headless front end, in both its spellings, and its line in --help.
TEST(SystemSpaceCommand, TheHeadlessFrontEndMeasuresBelowItsSystemRoot) {
  TempHome home;
  const fs::path r = home.path() / "root";
  file(r / "tmp/t", 4000);
  file(r / "var/log/syslog", 9000);
  // The option works both as a separate argument and joined by "=". Only logs and tmp exist in
  // this root, so two places come back, largest first.
  for (const auto& options : {std::vector<std::string>{"--system-root", r.string()},
                              std::vector<std::string>{"--system-root=" + r.string()}}) {
    auto out = testing::invoke({R"({"cmd":"system_space","args":{"measureId":1}})"}, {}, options);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    auto replies = out.replies("system_space");
    ASSERT_EQ(replies.size(), 1u) << out.stderr_text;
    const Json& got = replies[0]["ok"];
    ASSERT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got[0]["key"], "logs");
    EXPECT_EQ(got[0]["bytes"], du(r / "var/log"));
    EXPECT_EQ(got[1]["path"], (r / "tmp").string());
  }
  // An empty value is refused with exit code 2 and an error that names the option.
  auto refused = testing::invoke({R"({"cmd":"system_space","args":{"measureId":1}})"}, {}, {"--system-root="});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.stderr_text.find("--system-root"), std::string::npos) << refused.stderr_text;

  std::string help;
  // ZEMBROL_INVOKE is the path of the headless front end. Its --help output is read until fread
  // returns 0.
  FILE* p = ::popen((std::string(ZEMBROL_INVOKE) + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) help.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_NE(help.find("  --system-root DIR  "), std::string::npos) << help;
}

// Permissions mean nothing to root: the measurement runs as an ordinary user.
TEST(SystemSpace, AFolderThatCannotBeListedMakesItsPlacePartial) {
  TempHome home;
  // Opens the home to everyone so the unprivileged child can reach the fixture; only the private
  // folder stays closed.
  fs::permissions(home.path(), fs::perms::all);
  fs::path r = home.path() / "root";
  file(r / "var/log/syslog", 5000);
  file(r / "var/log/private/auth.log", 9000);
  file(r / "tmp/t", 300);
  ASSERT_EQ(::chmod((r / "var/log/private").c_str(), 0), 0);
  // Runs the measurement in a child as user 65534 and gives null when that cannot be done.
  // Permissions are restored right after, before any skip or assertion, so the temporary home can
  // still be deleted.
  Json got = testing::as_nobody([&] { return disks::to_json(disks::system_space(Cancel::never(), r)); });
  ::chmod((r / "var/log/private").c_str(), 0755);
  if (got.is_null()) GTEST_SKIP() << "cannot run a child as user 65534 here";
  ASSERT_EQ(got.size(), 2u) << got.dump();
  EXPECT_EQ(got[0]["key"], "logs");
  EXPECT_EQ(got[0]["partial"], true);
  EXPECT_GE(got[0]["bytes"].get<std::uint64_t>(), 5000u);
  // At least syslog's 5000 bytes, but under 5000 + 9000, so auth.log behind the closed folder is
  // not counted.
  EXPECT_LT(got[0]["bytes"].get<std::uint64_t>(), 14000u) << "what the folder holds is not counted";
  EXPECT_EQ(got[1]["key"], "temp");
  EXPECT_EQ(got[1]["partial"], false) << "only the place below which a folder was denied";
}

}  // namespace
}  // namespace zembrol
