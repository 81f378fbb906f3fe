// The cleanup commands end to end through zembrol-invoke: dry run, start, events, journal,
// Trash and restore.
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;

namespace {

// The data folders made read-only or full by these tests are mounts seen by this test process
// and the zembrol-invoke it starts only.
const bool private_mounts = zembrol::testing::enter_private_mount_namespace();

// Uses lstat, so a symlink is fingerprinted as itself and not as its target.
std::string fingerprint_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return platform::fingerprint(p, st);
}

// JSON-encodes the string, with quotes and escapes, so a path can be spliced into expected raw
// JSON text.
std::string q(const std::string& s) { return Json(s).dump(); }

// Builds one request line of the form {"cmd":…,"args":…}, which the invoke helper feeds to the
// process one line at a time.
std::string line(const std::string& cmd, const Json& args) {
  Json l = Json::object();
  l["cmd"] = cmd;
  l["args"] = args;
  return l.dump();
}

// Takes the fingerprint now, at "scan" time, so the item only matches if the file is unchanged
// when the command later runs.
Json items_of(const fs::path& p) {
  Json i = Json::object();
  i["path"] = p.string();
  i["fingerprint"] = fingerprint_of(p);
  return Json::array({i});
}

// The opId given here comes back in every cleanup event payload, for example 42 in the first test.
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
  // A journal that does not exist yet simply yields an empty vector.
  std::ifstream in(home.data_folder() / "history.jsonl", std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    // Parsing only checks that each line is valid JSON. The replacement below edits the raw text,
    // so key order and spacing stay as written.
    auto parsed = parse_json(l, false);
    EXPECT_TRUE(parsed.ok()) << l;
    std::string text = l;
    // Only the first occurrence of each key is replaced, from after the colon up to the next comma
    // or brace. For example "dateUnix":1700000000, becomes "dateUnix":T,.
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

// Runs simulate_cleanup and start_cleanup for the same 1234-byte file in one zembrol-invoke
// process with LANGUAGE=en, then checks the exact reply text, the two cleanup events and the
// journal line. A second process lists the Trash and restores the file twice.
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

  // allowedBytes and allowedFiles sum the allocated sizes and file counts over the allowed items
  // only. Here one item gives 1234 and 1.
  EXPECT_EQ(out.reply("simulate_cleanup").dump(),
            R"({"cmd":"simulate_cleanup","ok":{"action":"trash","items":[{"path":)" + q(f.string()) +
                R"(,"allowed":true,"refusal":null,"risk":{"level":"cache","reason":")" + reason +
                R"(","cloud":false},"isDir":false,"allocated":1234,"files":1,"warnings":[]}],"allowed":1,"refused":0,"allowedBytes":1234,"allowedFiles":1}})");
  EXPECT_EQ(out.reply("start_cleanup").dump(), R"({"cmd":"start_cleanup","ok":null})");

  // A run emits one "item" event per item and then one "done" event carrying the whole report.
  auto events = out.events("cleanup");
  ASSERT_EQ(events.size(), 2u);
  const std::string result = R"({"allocated":1234,"message":null,"outcome":"done","path":)" + q(f.string()) +
                             R"(,"reason":")" + reason + R"("})";
  EXPECT_EQ(events[0].dump(),
            R"({"event":"cleanup","payload":{"index":0,"kind":"item","opId":42,"result":)" + result + "}}");
  // The free-space figures depend on the real disk, so only their type is checked and their values
  // are spliced back into the expected text.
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
  // A trash run moves the file under its base name into the home Trash's files folder.
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/Trash/files/junk.tmp"));

  // The Trash and the restore list see it; putting it back brings the file and a journal line.
  Json restore_args = Json::object();
  restore_args["path"] = f.string();
  // Both restore_item calls target the same path. After the first puts the file back, the second
  // must fail because the name is taken.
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
  // A restore is journaled as its own entry of kind "restore", appended after the trash entry.
  EXPECT_EQ(lines[1], R"({"dateUnix":T,"done":1,"estimatedBytes":1234,"id":T,"items":[{"allocated":1234,"outcome":"done","path":)" +
                          q(f.string()) + R"(}],"kind":"restore"})");
}

// The confirmation word for a permanent deletion depends on LANGUAGE and must match exactly: case,
// surrounding spaces and the other language's word are all rejected. A rejected start emits no
// events and writes no journal.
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
  // An empty run reports its end but journals nothing.
  out = zembrol::testing::invoke({line("start_cleanup", start_args(Json::array(), "trash", "", 7))},
                                 {{"LANGUAGE", "fr"}});
  // An empty item list still produces the "done" event but no item event.
  EXPECT_EQ(out.events("cleanup").size(), 1u);
  auto lines = journal(home);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& del = lines[0];
  EXPECT_NE(del.find("\"kind\":\"delete\""), std::string::npos) << del;
  // Unlike the trash run in the first test, a permanent deletion journals a freedBytes value
  // rather than null.
  EXPECT_EQ(del.find("\"freedBytes\":null"), std::string::npos) << del;
  // A permanent deletion bypasses the Trash entirely.
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/Trash/files/old.log"));
}

// A stale fingerprint makes start_cleanup skip the item but still run and report. Malformed
// simulate_cleanup arguments are rejected outright, with errors that name the field and the
// command.
TEST(CleanupInvoke, RefusedItemsAndBadArguments) {
  TempHome home;
  const fs::path f = home.write(".cache/a.tmp", "a");
  Json items = items_of(f);
  // A fingerprint that cannot match the file on disk, standing in for a file that changed after
  // the scan.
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

// Starts zembrol-invoke on one command, reads its output until `items` item events came, then
// kills it with SIGKILL. Its output pipe is kept small and is not read further, so the job is
// held at its next event and cannot get far past the kill.
void kill_during(const std::string& command, int items, const std::map<std::string, std::string>& env) {
  // O_CLOEXEC keeps these descriptors out of the exec'd program. dup2 in the child clears the flag
  // on the copies at 0 and 1.
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::fcntl(out[1], F_SETPIPE_SZ, 4096);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // stderr goes to /dev/null so nothing the child logs can block on a full pipe.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    // The environment is changed only in the forked child, before exec.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(ZEMBROL_INVOKE, "zembrol-invoke", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string text = command + "\n";
  // The write end of stdin stays open until after the kill, so the child never sees end of input
  // while it works.
  ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::string got;
  int seen = 0;
  char buf[512];
  while (seen < items) {
    // A read of 0 or less means the child closed its output or exited early. The loop then stops
    // short, and the seen == items assertion fails.
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // One read can bring more lines than are awaited: only the first `items` are counted.
    for (std::size_t at; seen < items && (at = got.find('\n')) != std::string::npos; got.erase(0, at + 1))
      if (got.substr(0, at).find("\"kind\":\"item\"") != std::string::npos) ++seen;
  }
  ::kill(pid, SIGKILL);
  // waitpid reaps the child. WIFSIGNALED confirms it died from the signal rather than finishing on
  // its own.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  ::close(out[0]);
  ASSERT_EQ(seen, items);
  ASSERT_TRUE(WIFSIGNALED(status));
}

// A run killed part way through: at the next start its entry is completed from what it wrote and
// what the Trash holds, so every item it moved is listed and can be put back.
TEST(CleanupInvoke, RunKilledPartWayIsCompletedAtTheNextStart) {
  TempHome home;
  const std::map<std::string, std::string> en = {{"LANGUAGE", "en"}};
  // With 300 items the run is still far from done when the fifth item event is read.
  const int count = 300;
  Json items = Json::array();
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(home.write(".cache/many/f" + std::to_string(i) + ".tmp", "x"));
    items.push_back(items_of(files.back())[0]);
  }
  kill_during(line("start_cleanup", start_args(items, "trash", "", 77)), 5, en);
  std::vector<std::string> moved;
  for (const auto& f : files)
    if (!fs::exists(f)) moved.push_back(f.string());
  // Five item events were read, so at least five files left their place. The assertion below shows
  // the run did not complete.
  ASSERT_GE(moved.size(), 5u);
  ASSERT_LT(moved.size(), static_cast<std::size_t>(count));

  Json limit = Json::object();
  limit["limit"] = 10;
  // This new process completes the killed run's journal entry on start, before history is
  // answered.
  auto out = zembrol::testing::invoke({line("history", limit), R"({"cmd":"trashed_items"})"}, en);
  const Json history = out.reply("history")["ok"];
  ASSERT_EQ(history.size(), 1u) << history.dump();
  const Json& entry = history[0];
  EXPECT_EQ(entry["kind"], "trash");
  EXPECT_EQ(entry["cancelled"], true);
  // done counts every moved file, including one that may have been in hand at the kill. All the
  // rest are skipped.
  EXPECT_EQ(entry["done"], moved.size());
  EXPECT_EQ(entry["skipped"], count - moved.size());
  ASSERT_EQ(entry["items"].size(), static_cast<std::size_t>(count));
  // The last item was never reached, so it carries the interrupted message.
  EXPECT_EQ(entry["items"][count - 1]["message"], "Interrupted: Zembrol stopped before handling this item.");
  std::vector<std::string> listed;
  const Json trashed = out.reply("trashed_items")["ok"];
  for (const auto& t : trashed) {
    EXPECT_EQ(t["status"], "inTrash") << t.dump();
    listed.push_back(t["path"]);
  }
  // The Trash listing must hold exactly the moved files, in the same order as they were created
  // and moved.
  EXPECT_EQ(listed, moved);

  // The last one moved may have been in hand at the kill: it is back in its place like the others.
  Json restore_args = Json::object();
  restore_args["path"] = moved.back();
  out = zembrol::testing::invoke({line("restore_item", restore_args), line("history", limit)}, en);
  EXPECT_EQ(out.reply("restore_item").dump(), R"({"cmd":"restore_item","ok":null})");
  EXPECT_EQ(zembrol::testing::slurp(moved.back()), "x");
  // The restore adds its own entry, so history now holds the completed trash run and the restore.
  EXPECT_EQ(out.reply("history")["ok"].size(), 2u);
}

// With a journal that cannot be written, a move to the Trash still runs and its done message says
// the record is missing; a permanent deletion does not start at all.
TEST(CleanupInvoke, JournalThatCannotBeWritten) {
  struct Case {
    const char* name;
    // With "ro" the folder keeps its contents but refuses writes. With a size, a small empty tmpfs
    // is mounted over it.
    const char* options;  // tmpfs size, or "ro" for a read-only bind of the folder on itself
    const char* error;
  };
  const Case cases[] = {
      {"read-only data folder", "ro", "Read-only file system (os error 30)"},
      {"full data folder", "size=16k", "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path data = home.data_folder();
    fs::create_directories(data);
    const std::string options = c.options;
    // Mounting is attempted only if the process entered its own mount namespace, so the host's
    // mounts stay untouched.
    bool mounted = private_mounts;
    // A bind mount cannot be made read-only when it is created, so it is bound first and then
    // remounted with MS_RDONLY.
    if (mounted && options == "ro")
      mounted = ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    else if (mounted)
      mounted = ::mount("tmpfs", data.c_str(), "tmpfs", 0, c.options) == 0;
    if (!mounted) GTEST_SKIP() << "mounting is not allowed here";
    // The guard detaches the mount when the case ends, including when an ASSERT returns early.
    // MNT_DETACH lets it go even if something still uses it.
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{data};
    if (options != "ro") {
      // Fill it up to the last byte.
      int fd = ::open((data / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
      std::string block(4096, 'f');
      // Whole blocks are written until they fail, then single bytes, so the last partial block is
      // used up too.
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      while (::write(fd, block.data(), 1) > 0) {
      }
      ::close(fd);
    }

    const fs::path kept = home.write(".cache/kept.log", "k");
    const fs::path moved = home.write(".cache/moved.log", "m");
    // The deletion is sent first and refused because its journal cannot be written. The trash run
    // that follows in the same process still runs.
    auto out = zembrol::testing::invoke({line("start_cleanup", start_args(items_of(kept), "delete", "DELETE", 3)),
                                         line("start_cleanup", start_args(items_of(moved), "trash", "", 4))},
                                        {{"LANGUAGE", "en"}});
    auto replies = out.replies("start_cleanup");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["err"], std::string("The history cannot be written (") + c.error +
                                     "): the permanent deletion was not started.");
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(replies[1].dump(), R"({"cmd":"start_cleanup","ok":null})");
    EXPECT_FALSE(fs::exists(moved));
    auto events = out.events("cleanup");
    // Both events belong to the trash run with opId 4; the refused deletion emitted none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["payload"]["opId"], 4);
    EXPECT_EQ(events[1]["payload"]["report"]["done"], 1);
    // The done event carries journalError, which names the same OS error as the refusal above.
    EXPECT_EQ(events[1]["payload"]["journalError"],
              std::string("This operation could not be written to the history: ") + c.error);
  }
}

}  // namespace
