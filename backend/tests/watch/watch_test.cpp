// The background watch: watch.json, the check's filter and report, a run's events, journal,
// automatic cleanup and notifications (a notification server of the test's own on a private
// session bus), the scheduler's rules, and the three commands.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "core/byte_size.hpp"
#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"
#include "watch/watch_check.hpp"
#include "watch/watch_run.hpp"
#include "watch/watch_scheduler.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using zembrol::testing::TempHome;
using zembrol::testing::build_tree;
using zembrol::testing::slurp;
using zembrol::testing::write;

namespace {

constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1024 * MiB;

// A session bus of the test's own (dbus-daemon), named in DBUS_SESSION_BUS_ADDRESS while it lives.
class PrivateBus {
 public:
  // Starts `dbus-daemon` with its standard output sent into a pipe, and reads the single line that
  // `--print-address=1` prints, which is the bus address. It then puts that address in
  // `DBUS_SESSION_BUS_ADDRESS` and keeps any earlier value so the destructor can put it back. If
  // `pipe` fails, the constructor returns at once: the address stays empty and the variable is
  // left untouched.
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes descriptor 1, so the printed address lands in the
    // pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The child does not need the read end; only the parent reads.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    // A failed spawn leaves `pid_` at 0, so the destructor neither signals nor reaps anything.
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed just above, so if the daemon dies or never started, `read`
    // returns 0 at end of file instead of blocking. The loop collects bytes up to the first
    // newline, without keeping the newline.
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
    // The earlier value is saved here. A nested `PrivateBus` therefore hands the outer bus's
    // address back when it ends.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (old) saved_ = old;
    had_ = old != nullptr;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  // Stops and reaps the daemon first, then restores the variable to its saved value, or removes it
  // if there was none.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (had_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  const std::string& address() const { return address_; }

 private:
  // Stays 0 when the spawn failed, so it is used as the "daemon is running" flag.
  pid_t pid_ = 0;
  // `address_` is the line the daemon printed. `saved_` is the variable's earlier value, which
  // only means something when `had_` is set.
  std::string address_, saved_;
  bool had_ = false;
};

// org.freedesktop.Notifications on the private bus: records every Notify and answers an id.
class NotificationServer {
 public:
  // `serve` runs on its own thread. The constructor blocks until that thread reports `started_`,
  // whether or not it won the name. After construction, `owned()` can be read, and `loop_` is
  // either set or will stay null.
  explicit NotificationServer(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return started_; });
  }
  ~NotificationServer() {
    // Quit from inside the loop: a quit sent before the loop runs would be lost, and join hang.
    if (loop_) {
      // An idle source on the loop's own context only fires once `g_main_loop_run` is iterating.
      // This is why the quit cannot be lost even if the loop has not started yet.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
          nullptr);
      // The source is attached to the server thread's context, not the default one, so it runs on
      // that thread.
      g_source_attach(quit, g_main_loop_get_context(loop_));
      // Attaching gave the context its own reference, so the local one is dropped.
      g_source_unref(quit);
    }
    // Returns once `serve` has left its loop and closed the connection.
    thread_.join();
  }
  // True only when the name request answered 1. `SetUp` needs this before any test may expect
  // notifications.
  bool owned() const { return owned_; }
  // Returns a copy under the lock, because `on_call` appends from the server thread while tests
  // read from theirs.
  std::vector<std::pair<std::string, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // Called on the server thread for each method call on the registered object. Any method other
  // than `Notify` gets an `UnknownMethod` error.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<NotificationServer*>(self_ptr);
    if (std::string(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    const gchar *summary = nullptr, *body = nullptr;
    // Children 3 and 4 of the `Notify` arguments are the summary and the body, following the
    // argument order of the interface declared in `serve`. `"&s"` borrows pointers into `params`,
    // and `emplace_back` copies them into strings before the call ends.
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    guint32 id;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.emplace_back(summary, body);
      // The id is the number of calls recorded so far, counting this one. The first `Notify`
      // answers 1, the second 2, and so on.
      id = static_cast<guint32>(self->calls_.size());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  // Runs on the server thread. A fresh main context is pushed as the thread default, so the
  // connection and the object are served by this thread's loop rather than the test's.
  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Connects to the private bus as an ordinary client of the message bus. On failure `bus` is
    // null and no loop is made.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Describes `Notify` with eight input arguments and one `u` output. `on_call` reads inputs 3
    // and 4 of this layout and answers the `u`.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    if (bus && node) {
      // Static, because the registration keeps a pointer to the table for as long as the object
      // stays registered.
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Asks the bus daemon for the well-known notification name, waiting up to 5000 ms. A null
      // reply leaves `owned_` false.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        owned_ = answer == 1;
        g_variant_unref(r);
      }
      // The loop exists only when both the connection and the interface were built. Otherwise
      // `loop_` stays null, the thread ends right after signalling, and the destructor only joins.
      loop_ = g_main_loop_new(context, FALSE);
    }
    {
      // `started_` is set even when setup failed, so the constructor's wait always ends.
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    // Runs until the idle source queued by the destructor quits it.
    if (loop_) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      // Closing the connection lets the bus daemon drop the name. This happens before the
      // fixture's `PrivateBus` kills the daemon, because the server is destroyed first.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Undoes the push in the same thread, before the context's last reference goes.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  // Written by `serve` before `started_` is signalled, and read by the destructor only after that,
  // so both see the same value.
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owned_ = false;
  // One (summary, body) pair per `Notify`, in the order they arrived.
  std::vector<std::pair<std::string, std::string>> calls_;
};

// An `EventSink` that keeps every emitted event with its payload. A mutex guards the list, because
// the app may emit from worker threads while the test reads.
class Recorder : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  // "watch:started", "watch:report", "history-changed", … in order.
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_)
      if (e == "watch" || e == "history-changed")
        out.push_back(e == "watch" ? "watch:" + p["kind"].get<std::string>() : e);
    return out;
  }
  // Returns the `report` field of each `watch` event whose kind is `report`, oldest first.
  std::vector<Json> reports() {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [e, p] : events_)
      if (e == "watch" && p["kind"] == "report") out.push_back(p["report"]);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Runs a command handler and blocks on a promise until its callback delivers the `Outcome`, which
// may happen on another thread. The expectation checks that `invoke_handler` accepted the call.
Outcome call(App& app, const std::string& name, const Json& args) {
  std::promise<Outcome> reply;
  EXPECT_TRUE(invoke_handler(app, name, args, [&](Outcome o) { reply.set_value(std::move(o)); }));
  return reply.get_future().get();
}

// Builds a `settings.json` text whose interval is always 6 hours. For example, `(true, 1024,
// false)` gives
// `{"watch":{"enabled":true,"thresholdMib":1024,"intervalHours":6,"autoClean":false}}`.
std::string settings_text(bool enabled, std::uint64_t threshold, bool auto_clean) {
  return R"({"watch":{"enabled":)" + std::string(enabled ? "true" : "false") +
         R"(,"thresholdMib":)" + std::to_string(threshold) + R"(,"intervalHours":6,"autoClean":)" +
         (auto_clean ? "true" : "false") + "}}";
}

// A made-up report. A nonzero total adds one item of that size under `/nowhere`. The disk always
// shows 100 GiB in total with 40 GiB available, which is where the notices' "40 GiB free" comes
// from.
WatchReport report_of(std::uint64_t checked, std::uint64_t total, bool low = false,
                      std::optional<std::uint64_t> trash = 0) {
  WatchReport r;
  r.checkedUnix = checked;
  r.totalBytes = total;
  if (total) r.items.push_back({"/nowhere/x", "f", "x", total, "user_caches"});
  r.disk = Json{{"totalBytes", 100 * GiB}, {"usedBytes", 60 * GiB}, {"availableBytes", 40 * GiB}};
  r.lowDisk = low;
  r.trashBytes = trash;
  return r;
}

// Lists each item's `path` from a report's JSON, in order.
std::vector<std::string> paths_of(const Json& report) {
  std::vector<std::string> out;
  for (const auto& i : report["items"]) out.push_back(i["path"]);
  return out;
}

// A private home with an app of its own around the watch, a notification server on a bus of its
// own, and the run's measurement and clock in the test's hands.
struct WatchRun : ::testing::Test {
  // Members are built in declaration order, so the bus exists before the server reads its address,
  // and the variable is set before any app starts. Destruction runs in reverse: the app goes
  // first, and the server closes before the bus daemon is killed.
  TempHome home;
  PrivateBus bus;
  NotificationServer server{bus.address()};
  Recorder sink;
  // Linux roots inside the temporary home. The temp folders are emptied so that a real check
  // measures only the home.
  Roots roots = [this] {
    Roots r = Roots::for_os(home.path(), platform::Os::Linux);
    r.temp_dirs.clear();
    return r;
  }();
  std::shared_ptr<AppState> state;
  std::unique_ptr<App> app;

  // Without the notification name on the private bus, notifications could not be counted. The test
  // stops here instead of giving misleading results.
  void SetUp() override {
    ASSERT_TRUE(server.owned()) << "no notification server on the private bus (is dbus installed?)";
    start();
  }
  void TearDown() override {
    // Lets background work from the test finish before the members are destroyed.
    if (app) app->wait_idle();
  }
  // A new process: state read again from the data folder.
  void start() {
    // The old `App` finishes its work and is dropped before the new `AppState` reads the data
    // folder. This is how a restarted process is modelled.
    if (app) app->wait_idle();
    app.reset();
    state = std::make_shared<AppState>(home.data_folder(), roots);
    app = std::make_unique<App>(state, sink);
  }
  void settings(bool enabled, std::uint64_t threshold, bool auto_clean = false) {
    // Writes settings at the path the state reads them from.
    home.write(".local/share/com.zembrol.desktop/settings.json", settings_text(enabled, threshold, auto_clean));
  }
  // The clock always returns the report's `checkedUnix`, and measuring returns the report
  // unchanged. `run_watch` then judges, notifies, stores and cleans as if that report had been
  // measured at that time.
  std::optional<WatchReport> run(const WatchReport& report, bool scheduled = true) {
    watch::RunHooks hooks;
    hooks.clock = [c = report.checkedUnix] { return c; };
    hooks.measure = [report](IndexCell&, const Roots&, const Cancel&) { return std::optional<WatchReport>(report); };
    return run_watch(*app, scheduled, hooks);
  }
  // Number of `Notify` calls the server has recorded since it was last cleared.
  std::size_t shown() { return server.calls().size(); }
};

}  // namespace

// Every case with an empty expectation expects the default `WatchState`. Missing fields read as 0
// and unknown keys are ignored. A negative, fractional, null or string time, a repeated key, a
// non-object, or a broken or empty text gives the default instead.
TEST(WatchStateFile, ReadsThreeUnsignedTimesOrAllZeros) {
  struct Case {
    std::string text;
    WatchState want;
  } cases[] = {
      {R"({"lastCheckUnix":5,"lastNotifiedUnix":6,"lastTrashNotifiedUnix":7})", {5, 6, 7}},
      {R"({"lastCheckUnix":5})", {5, 0, 0}},
      {R"({"lastCheckUnix":5,"other":"x","lastTrashNotifiedUnix":18446744073709551615})", {5, 0, UINT64_MAX}},
      {R"({"lastCheckUnix":5,"lastNotifiedUnix":-1})", {}},
      {R"({"lastCheckUnix":5,"lastNotifiedUnix":1.5})", {}},
      {R"({"lastCheckUnix":5,"lastNotifiedUnix":null})", {}},
      {R"({"lastCheckUnix":5,"lastNotifiedUnix":"6"})", {}},
      {R"({"lastCheckUnix":5,"lastCheckUnix":6})", {}},
      {"{\"lastCheckUnix\":5,\"x\":\"\xff\"}", {}},
      {R"([5,6,7])", {}},
      {R"({"lastCheckUnix":5)", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_watch_state(c.text), c.want) << c.text;
}

// `update` applies the change and writes all three fields as compact JSON with no spaces. A new
// store opened on the same folder reads them back.
TEST(WatchStateFile, StoreWritesCompactBytesAndKeepsAFailedWriteInMemory) {
  TempHome home;
  {
    WatchStore store(home.data_folder());
    EXPECT_EQ(store.get(), WatchState{});
    store.update([](WatchState& s) { s.lastCheckUnix = 5; });
    EXPECT_EQ(slurp(home.data_folder() / "watch.json"), R"({"lastCheckUnix":5,"lastNotifiedUnix":0,"lastTrashNotifiedUnix":0})");
  }
  EXPECT_EQ(WatchStore(home.data_folder()).get(), (WatchState{5, 0, 0}));

  // A data folder that is a file cannot take watch.json.
  const fs::path blocked = home.write("blocked", "x");
  // A regular file is used as the data folder, so `watch.json` cannot be written there.
  WatchStore store(blocked);
  store.update([](WatchState& s) { s.lastNotifiedUnix = 9; });
  // After the failed write, the change is still held in memory. Only a fresh store, which reads
  // from disk, sees the defaults.
  EXPECT_EQ(store.get(), (WatchState{0, 9, 0}));
  EXPECT_EQ(WatchStore(blocked).get(), WatchState{});
}

// From the cases, acting is worth it when the total reaches the threshold in bytes, or when the
// disk is low and the total reaches 100 MiB. The Trash warns when its known size reaches the
// threshold. A zero total or a zero Trash never counts, and an unknown Trash never warns.
TEST(WatchRules, WorthActingAndTrashWarnings) {
  struct Case {
    std::uint64_t threshold_mib, total;
    bool low;
    std::optional<std::uint64_t> trash;
    bool act, trash_warns;
  } cases[] = {
      {1024, 1073741824, false, std::nullopt, true, false},
      {1024, 1073741823, false, 1073741824, false, true},
      {1024, 100 * MiB, true, 0, true, false},
      {1024, 104857599, true, 0, false, false},
      {1024, 100 * MiB, false, 0, false, false},
      // A hand-edited threshold of 0: nothing found and an empty Trash are never worth a word.
      {0, 0, true, 0, false, false},
      {0, 1, false, 1, true, true},
      // 2^44 MiB would wrap to 0 bytes; it saturates instead.
      {std::uint64_t{1} << 44, 5 * GiB, false, 5 * GiB, false, false},
  };
  for (const auto& c : cases) {
    WatchReport r;
    r.totalBytes = c.total;
    r.lowDisk = c.low;
    r.trashBytes = c.trash;
    // Traced: with a threshold of 1024 MiB, 1073741824 bytes act but 1073741823 do not. On a low
    // disk, 100 MiB (104857600 bytes) acts and 104857599 does not.
    EXPECT_EQ(worth_acting(r, c.threshold_mib), c.act) << c.threshold_mib << " " << c.total;
    EXPECT_EQ(trash_over(r, c.threshold_mib), c.trash_warns) << c.threshold_mib << " " << c.total;
  }
  // 1024 × 1048576 = 1073741824. For 2^44, 2^44 × 2^20 is 2^64, which does not fit in 64 bits, so
  // the result is clamped to the maximum.
  EXPECT_EQ(mib_bytes(1024), 1073741824u);
  EXPECT_EQ(mib_bytes(std::uint64_t{1} << 44), UINT64_MAX);
}

// An item is kept only when it is recommended, at `cache` risk level, and not in a cloud folder.
// Losing any one of the three drops it.
TEST(WatchCheck, KeepsRecommendedCachesOutsideCloudFolders) {
  struct Case {
    bool recommended;
    RiskLevel level;
    bool cloud;
    bool kept;
  } cases[] = {
      {true, RiskLevel::cache, false, true},
      {false, RiskLevel::cache, false, false},
      {true, RiskLevel::prudence, false, false},
      {true, RiskLevel::personnel, false, false},
      {true, RiskLevel::cache, true, false},
  };
  for (const auto& c : cases) {
    global_cleanup::Candidate candidate;
    candidate.recommended = c.recommended;
    candidate.entry.risk.level = c.level;
    candidate.entry.risk.cloud = c.cloud;
    EXPECT_EQ(watch::qualifies(candidate), c.kept) << c.recommended << wire_name(c.level) << c.cloud;
  }
  // With 100 and 10 the disk is not low; with 100 and 9 it is. Two zeros are not low.
  EXPECT_FALSE(watch::low_disk(100, 10));
  EXPECT_TRUE(watch::low_disk(100, 9));
  EXPECT_FALSE(watch::low_disk(0, 0));
}

// Runs a real check over a temporary home with two cache folders and one trashed file. The clock
// hook fixes `checkedUnix` at 77.
TEST(WatchCheck, ReportsTheHomesCachesLargestFirstAndNothingWhenCancelled) {
  TempHome home;
  write(home.path() / ".cache/zwatch-small/a", std::string(10000, 'x'));
  write(home.path() / ".cache/zwatch-large/a", std::string(300000, 'x'));
  write(home.path() / ".local/share/Trash/files/old", std::string(50000, 'x'));
  write(home.path() / ".local/share/Trash/info/old.trashinfo", "[Trash Info]\nPath=/x/old\nDeletionDate=2024-01-01T00:00:00\n");
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  roots.temp_dirs.clear();
  IndexCell index;
  auto report = watch::check(index, roots, Cancel::never(), [] { return std::uint64_t{77}; });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->checkedUnix, 77u);
  std::vector<std::string> names;
  std::uint64_t sum = 0;
  for (const auto& i : report->items) {
    names.push_back(i.name);
    sum += i.allocated;
    EXPECT_EQ(i.category, "user_caches");
    EXPECT_FALSE(i.fingerprint.empty());
  }
  // Items come largest first: the 300000-byte folder before the 10000-byte one.
  EXPECT_EQ(names, (std::vector<std::string>{"zwatch-large", "zwatch-small"}));
  EXPECT_EQ(report->totalBytes, sum);
  ASSERT_TRUE(report->trashBytes);
  // The Trash size is given as at least the file's 50000 bytes; the exact figure is not checked.
  EXPECT_GE(*report->trashBytes, 50000u);
  ASSERT_TRUE(report->disk);
  EXPECT_EQ(report->disk->size(), 3u);

  Slot slot;
  // The token is cancelled before the check starts, so the check gives no report at all.
  Cancel cancelled = slot.start(1);
  slot.cancel();
  EXPECT_FALSE(watch::check(index, roots, cancelled));
}

TEST(WatchTexts, BothLanguages) {
  struct Case {
    const char* lang;
    watch::Notice got, want;
  };
  // Each notice is built when its array is initialised, under the language set at that moment. The
  // English array must therefore be complete before the switch to French.
  i18n::set("en");
  const Case en[] = {
      {"en", watch::notification(report_of(1, 2 * GiB)),
       {"2 GiB can be freed", "App caches and old logs, recreated when needed. 40 GiB free. Open Zembrol to clean up."}},
      {"en", watch::notification(report_of(1, 150 * MiB, true)),
       {"Disk almost full", "150 MiB of caches and logs can be safely freed. 40 GiB free."}},
      {"en", watch::trash_notification(3 * GiB),
       {"The Trash takes up 3 GiB", "Its contents still take up disk space. Open Zembrol to empty it."}},
      {"en", watch::auto_clean_notification(4, 2 * GiB, true, 3 * GiB),
       {"2 GiB moved to the Trash",
        "Scheduled cleanup: 4 cache(s) and old logs. The Trash takes up 3 GiB: empty it from Zembrol to free the space."}},
      {"en", watch::auto_clean_notification(1, 512 * MiB, false, 0),
       {"512 MiB moved to the Trash", "Scheduled cleanup: 1 cache(s) and old logs. Recoverable from the Trash."}},
  };
  i18n::set("fr");
  WatchReport no_disk = report_of(1, 2 * GiB);
  // With no disk figures, the body loses its free-space sentence, as the second French case
  // expects.
  no_disk.disk.reset();
  const Case fr[] = {
      {"fr", watch::notification(report_of(1, 2 * GiB)),
       {"2 Gio peuvent être libérés",
        "Caches d'applications et journaux anciens, recréés au besoin. Il reste 40 Gio de libre. Ouvrez Zembrol pour nettoyer."}},
      {"fr", watch::notification(no_disk),
       {"2 Gio peuvent être libérés", "Caches d'applications et journaux anciens, recréés au besoin. Ouvrez Zembrol pour nettoyer."}},
      {"fr", watch::trash_notification(3 * GiB),
       {"La Corbeille occupe 3 Gio", "Ce qu'elle contient occupe encore le disque. Ouvrez Zembrol pour la vider."}},
      {"fr", watch::auto_clean_notification(4, 2 * GiB, true, 3 * GiB),
       {"2 Gio placés dans la Corbeille",
        "Nettoyage planifié : 4 cache(s) et journaux anciens. La Corbeille occupe 3 Gio : videz-la depuis Zembrol pour libérer l'espace."}},
  };
  for (const auto& c : en) {
    EXPECT_EQ(c.got.title, c.want.title);
    EXPECT_EQ(c.got.body, c.want.body);
  }
  for (const auto& c : fr) {
    EXPECT_EQ(c.got.title, c.want.title);
    EXPECT_EQ(c.got.body, c.want.body);
  }
}

TEST_F(WatchRun, ACheckOnDemandNeitherNotifiesNorCleans) {
  // Automatic cleanup is switched on and both sizes are over the threshold. Because `scheduled` is
  // false, the check only reports.
  settings(true, 1024, true);
  auto got = run(report_of(1000000, 5 * GiB, false, 5 * GiB), false);
  ASSERT_TRUE(got);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watch:started", "watch:report"}));
  EXPECT_EQ(shown(), 0u);
  // An on-demand check stores only `lastCheckUnix`. The notify times stay 0, nothing is
  // journalled, and the report is still kept in `last_report`.
  EXPECT_EQ(state->watch_store->get(), (WatchState{1000000, 0, 0}));
  EXPECT_TRUE(state->history_log->list().empty());
  ASSERT_TRUE(state->last_report);
  EXPECT_EQ(state->last_report->totalBytes, 5 * GiB);
}

TEST_F(WatchRun, NotifiesAtMostOnceADayForSizeAndForTheTrash) {
  settings(true, 1024);
  // The three checks fall at t0, one second short of a day later, and exactly a day later (86400
  // s). Both notices are shown on the first and third checks, and none on the second.
  const std::uint64_t t0 = 10000000;
  struct Case {
    std::uint64_t checked;
    std::vector<std::string> titles;
  } cases[] = {
      {t0, {"2 GiB can be freed", "The Trash takes up 2 GiB"}},
      {t0 + 86399, {}},
      {t0 + 86400, {"2 GiB can be freed", "The Trash takes up 2 GiB"}},
  };
  i18n::set("en");
  for (const auto& c : cases) {
    // Cleared before each case, so each case's titles come only from its own run.
    server.clear();
    ASSERT_TRUE(run(report_of(c.checked, 2 * GiB, false, 2 * GiB)));
    std::vector<std::string> titles;
    for (const auto& [title, body] : server.calls()) titles.push_back(title);
    EXPECT_EQ(titles, c.titles) << c.checked - t0;
  }
  // The third case updated all three times to t0 + 86400.
  EXPECT_EQ(state->watch_store->get(), (WatchState{t0 + 86400, t0 + 86400, t0 + 86400}));

  // The clock set back: a day must pass after the stored time, not after the earlier check.
  server.clear();
  // A check dated before the stored time shows nothing, because a day has not passed since the
  // stored time.
  ASSERT_TRUE(run(report_of(t0, 2 * GiB, false, 2 * GiB)));
  EXPECT_EQ(shown(), 0u);
}

TEST_F(WatchRun, ANotificationThatCannotBeShownIsTriedAgainNextTime) {
  settings(true, 1024);
  {
    // While this bus lives, notifications go to a bus with no server. When it ends, the variable
    // points back at the fixture's bus.
    PrivateBus empty;  // no server on this one
    ASSERT_TRUE(run(report_of(5000000, 2 * GiB, false, 2 * GiB)));
  }
  // Neither notice was shown, so neither notify time moved. Only the check time did.
  EXPECT_EQ(state->watch_store->get(), (WatchState{5000000, 0, 0}));
  ASSERT_TRUE(run(report_of(5000001, 2 * GiB, false, 2 * GiB)));
  // One second later, both the size notice and the Trash notice come through, because their times
  // were never stored.
  EXPECT_EQ(shown(), 2u);
}

TEST_F(WatchRun, ASecondCheckWhileOneMeasuresDoesNothing) {
  // Marks a check as already measuring, so this run must return nothing, emit nothing and store
  // nothing.
  state->checking.store(true);
  EXPECT_FALSE(run(report_of(1, 2 * GiB)));
  EXPECT_TRUE(sink.names().empty());
  EXPECT_EQ(state->watch_store->get(), WatchState{});
  // Cleared again so the flag does not leak into `TearDown`.
  state->checking.store(false);
}

TEST_F(WatchRun, ACancelledCheckStoresNothing) {
  watch::RunHooks hooks;
  // Returning no report is how measuring signals cancellation.
  hooks.measure = [](IndexCell&, const Roots&, const Cancel&) { return std::optional<WatchReport>(); };
  EXPECT_FALSE(run_watch(*app, true, hooks));
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watch:started", "watch:cancelled"}));
  EXPECT_EQ(state->watch_store->get(), WatchState{});
  EXPECT_FALSE(state->last_report);
  // Even a cancelled run clears the `checking` flag, so a later check can start.
  EXPECT_FALSE(state->checking.load());
}

TEST_F(WatchRun, AnAutomaticCleanupThatEveryItemRefusesOnlyJournals) {
  // A threshold of 0 makes the 4096-byte report worth acting on, and automatic cleanup is on.
  settings(true, 0, true);
  write(home.path() / ".cache/zwatch-a/f", std::string(5000, 'x'));
  WatchReport report = report_of(3000000, 4096);
  // The item points at a real folder but carries a fingerprint that does not match it, so cleanup
  // refuses it.
  report.items = {{(home.path() / ".cache/zwatch-a").string(), "stale-fingerprint", "zwatch-a", 4096, "user_caches"}};
  ASSERT_TRUE(run(report));
  auto journal = state->history_log->list();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["auto"], true);
  // A journal entry is still written, marked automatic with 0 items done, but no `history-changed`
  // event and no notice follow.
  EXPECT_EQ(journal[0]["done"], 0);
  EXPECT_EQ(journal[0]["kind"], "trash");
  EXPECT_TRUE(fs::exists(home.path() / ".cache/zwatch-a/f"));
  EXPECT_EQ(shown(), 0u);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watch:started", "watch:report"}));
  EXPECT_EQ(state->watch_store->get(), (WatchState{3000000, 0, 0}));
}

TEST_F(WatchRun, AnAutomaticCleanupMovesTheItemsAndReportsTheNewTrash) {
  // A hand-edited threshold of 0 makes any find worth cleaning.
  settings(true, 0, true);
  // No measurement hook is set below, so the real check measures these two folders, 20000 and 9000
  // bytes.
  write(home.path() / ".cache/zwatch-a/f", std::string(20000, 'x'));
  write(home.path() / ".cache/zwatch-b/f", std::string(9000, 'x'));
  watch::RunHooks hooks;
  hooks.clock = [] { return std::uint64_t{4000000}; };
  i18n::set("en");
  auto final_report = run_watch(*app, true, hooks);
  ASSERT_TRUE(final_report);

  // The cleanup adds a `history-changed` event and a second report after the first one.
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watch:started", "watch:report", "history-changed", "watch:report"}));
  const auto reports = sink.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(paths_of(reports[0]), std::vector<std::string>{});
  EXPECT_EQ(reports[0]["totalBytes"], 0);
  ASSERT_TRUE(reports[1]["trashBytes"].is_number());
  // The second report counts at least the 29000 bytes now moved to the Trash.
  EXPECT_GE(reports[1]["trashBytes"].get<std::uint64_t>(), 29000u);
  EXPECT_EQ(paths_of(reports[1]), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(home.path() / ".cache/zwatch-a"));
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/Trash/files/zwatch-a"));

  auto journal = state->history_log->list();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["auto"], true);
  EXPECT_EQ(journal[0]["done"], 2);
  const auto calls = server.calls();
  // One notice only. The new Trash size goes into the cleanup notice's body, and the notify and
  // Trash times are both stored as this check's time.
  ASSERT_EQ(calls.size(), 1u);  // the Trash's size is told inside, not twice
  EXPECT_NE(calls[0].first.find("moved to the Trash"), std::string::npos) << calls[0].first;
  EXPECT_NE(calls[0].second.find("Scheduled cleanup: 2 cache(s)"), std::string::npos) << calls[0].second;
  EXPECT_EQ(state->watch_store->get(), (WatchState{4000000, 4000000, 4000000}));
}

TEST_F(WatchRun, ExitWaitsForAnAutomaticCleanup) {
  {
    // Marks one automatic cleanup as running, just as a cleanup would under the same lock.
    std::lock_guard lock(state->auto_clean_lock);
    ++state->auto_cleans;
  }
  // Ends the pretend cleanup after 300 ms: it decrements the count under the lock, then wakes any
  // waiter on `auto_clean_idle`.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
      std::lock_guard lock(state->auto_clean_lock);
      --state->auto_cleans;
    }
    state->auto_clean_idle.notify_all();
  });
  const auto begin = std::chrono::steady_clock::now();
  zembrol::on_exit(*state);
  const auto waited = std::chrono::steady_clock::now() - begin;
  later.join();
  // `on_exit` must have blocked until the count fell to 0. The 250 ms bound leaves slack for timer
  // rounding, and 10 s bounds the wait.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// From the cases, a check is due when enabled and the seconds since the last check reach the
// interval × 3600. On a low disk, 3600 seconds are enough. An interval of 0 behaves as one hour.
TEST(WatchScheduler, DueAfterTheIntervalOrAnHourOnALowDisk) {
  struct Case {
    bool enabled;
    std::uint32_t hours;
    std::uint64_t last, now;
    bool low, due;
  } cases[] = {
      {true, 6, 0, 1000000, false, true},
      {false, 6, 0, 1000000, false, false},
      {true, 6, 100000, 100000 + 21599, false, false},
      {true, 6, 100000, 100000 + 21600, false, true},
      {true, 6, 100000, 100000 + 3599, true, false},
      {true, 6, 100000, 100000 + 3600, true, true},
      {true, 0, 100000, 100000 + 3600, false, true},
      {true, 0, 100000, 100000 + 3599, false, false},
      // Clock set back: the last check counts as just now.
      {true, 6, 200000, 100000, true, false},
  };
  for (const auto& c : cases) {
    WatchSettings w;
    w.enabled = c.enabled;
    w.intervalHours = c.hours;
    // The message prints the elapsed time clamped at 0, which is how a last check in the future is
    // counted.
    EXPECT_EQ(watch::due(w, c.last, c.now, c.low), c.due) << c.hours << " " << c.now - std::min(c.now, c.last);
  }
}

TEST(WatchScheduler, QuietOnMainsAndAfterTwoIdleMinutes) {
  TempHome home;
  int n = 0;
  using Files = std::map<std::string, std::string>;
  // Writes each device's files, each with a trailing newline, into a fresh numbered folder, so no
  // two cases share a supply folder.
  auto supply = [&](std::map<std::string, Files> devices) {
    fs::path dir = home.path() / ("ps" + std::to_string(n++));
    fs::create_directories(dir);
    for (const auto& [name, files] : devices)
      for (const auto& [file, value] : files) home.write(dir / name / file, value + "\n");
    return dir;
  };
  const Files battery = {{"type", "Battery"}, {"status", "Discharging"}};
  struct Case {
    std::map<std::string, Files> devices;
    std::optional<std::uint64_t> idle;
    bool quiet;
  } cases[] = {
      {{{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", battery}}, 120, true},
      {{{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", battery}}, 119, false},
      {{{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", battery}}, 500, false},
      {{{"usb", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", battery}}, 500, true},
      {{{"BAT0", battery}}, std::nullopt, false},
      // No supply at all: undetermined, which does not hold the check back.
      {{}, std::nullopt, true},
      {{{"AC", {{"type", "Mains"}, {"online", "0"}}}}, std::nullopt, true},
  };
  // `n - 1` is the index of the folder just made, which identifies the failing case.
  for (const auto& c : cases)
    EXPECT_EQ(watch::quiet_moment(supply(c.devices), c.idle), c.quiet) << n - 1;
}

TEST_F(WatchRun, TheSchedulerWaitsTwoMinutesThenChecksWhenDueEveryFive) {
  // 102400 MiB is 100 GiB.
  settings(true, 102400);
  std::vector<std::int64_t> sleeps;
  watch::SchedulerHooks hooks;
  std::uint64_t clock = 9000000;
  hooks.clock = [&] { return clock; };
  hooks.quiet = [] { return true; };
  hooks.low_disk = [] { return false; };
  // Each sleep moves the fake clock forward by its length. The third sleep returns false, which
  // ends the scheduler.
  hooks.sleep = [&](std::chrono::seconds s) {
    sleeps.push_back(s.count());
    clock += static_cast<std::uint64_t>(s.count());
    return sleeps.size() < 3;
  };
  watch_scheduler(*app, hooks);
  // The first wait is 120 s. The first pass checks, since no check was ever stored, and later
  // waits are 300 s.
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{120, 300, 300}));
  // The first pass checked; the second was within the interval.
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watch:started", "watch:report"}));
  // The check ran after the 120-second wait: 9000000 + 120.
  EXPECT_EQ(state->watch_store->get().lastCheckUnix, 9000120u);
}

TEST_F(WatchRun, SetWatchBoundsSavesSwitchesTheLoginEntryAndChecksOnce) {
  struct Case {
    std::uint64_t threshold;
    std::uint32_t hours;
    std::uint64_t saved_threshold;
    std::uint32_t saved_hours;
  } cases[] = {{50, 0, 100, 1}, {200000, 48, 102400, 24}, {2048, 12, 2048, 12}};
  for (const auto& c : cases) {
    Json args = {{"settings", {{"enabled", false}, {"thresholdMib", c.threshold}, {"intervalHours", c.hours}, {"autoClean", true}}}};
    auto o = call(*app, "set_watch", args);
    ASSERT_TRUE(o) << o.error();
    const WatchSettings w = state->settings_store->load().watch;
    EXPECT_EQ(w.thresholdMib, c.saved_threshold);
    EXPECT_EQ(w.intervalHours, c.saved_hours);
    EXPECT_TRUE(w.autoClean);
  }
  const fs::path entry = home.path() / ".config/autostart/com.zembrol.desktop.desktop";
  // While the watch stays disabled, no login entry is written.
  EXPECT_FALSE(fs::exists(entry));

  Json on = {{"settings", {{"enabled", true}, {"thresholdMib", 1024u}, {"intervalHours", 6u}, {"autoClean", false}}}};
  auto switched = call(*app, "set_watch", on);
  ASSERT_TRUE(switched) << switched.error();
  // The first check runs in the background, so the test waits before reading events.
  app->wait_idle();
  const std::string text = slurp(entry);
  // The entry's `Exec` line quotes the program path and adds `--background`.
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Zembrol\nExec=\""), std::string::npos) << text;
  EXPECT_NE(text.find("/zembrol\" --background\n"), std::string::npos) << text;
  // No report yet: one check ran; with one, switching again starts none.
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watch:started", "watch:report"}));
  // A report now exists, so enabling again starts no second check.
  ASSERT_TRUE(call(*app, "set_watch", on));
  app->wait_idle();
  EXPECT_EQ(sink.names().size(), 2u);

  auto status = call(*app, "watch_status", Json::object());
  ASSERT_TRUE(status);
  // `watch_status` answers the saved settings, the kept report and whether a check is measuring.
  EXPECT_EQ(status->at("settings"), to_json(state->settings_store->load().watch));
  EXPECT_TRUE(status->at("report").is_object());
  EXPECT_EQ(status->at("checking"), false);

  on["settings"]["enabled"] = false;
  ASSERT_TRUE(call(*app, "set_watch", on));
  // Disabling removes the login entry again.
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(WatchRun, SwitchingOffCancelsAMeasuringCheck) {
  std::promise<void> entered;
  watch::RunHooks hooks;
  // Signals that measuring has begun, then polls the cancel token every 5 ms until it is set.
  hooks.measure = [&](IndexCell&, const Roots&, const Cancel& cancel) {
    entered.set_value();
    while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::optional<WatchReport>();
  };
  std::thread check([&] { (void)run_watch(*app, false, hooks); });
  // Waits until the check is actually measuring before switching off, so the cancel finds a
  // running check.
  entered.get_future().wait();
  Json off = {{"settings", {{"enabled", false}, {"thresholdMib", 1024u}, {"intervalHours", 6u}, {"autoClean", false}}}};
  ASSERT_TRUE(call(*app, "set_watch", off));
  check.join();
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watch:started", "watch:cancelled"}));
}

TEST_F(WatchRun, SetWatchAnswersASaveFailureAndChangesNothingElse) {
  // settings.json as a folder cannot be replaced.
  fs::create_directories(home.data_folder() / "settings.json" / "x");
  Json on = {{"settings", {{"enabled", true}, {"thresholdMib", 1024u}, {"intervalHours", 6u}, {"autoClean", false}}}};
  auto o = call(*app, "set_watch", on);
  EXPECT_FALSE(o);
  app->wait_idle();
  // A failed save writes no login entry and starts no check.
  EXPECT_FALSE(fs::exists(home.path() / ".config/autostart/com.zembrol.desktop.desktop"));
  EXPECT_TRUE(sink.names().empty());
}

TEST_F(WatchRun, SetWatchAnswersATrayFailureOnceTheSettingsAreSaved) {
  struct NoTray : Shell {
    // A shell whose tray creation always fails with a fixed message.
    Status create_tray() override { return fail("tray refused"); }
  } shell;
  // The old app finishes its work before a new one is built over the same state with this shell.
  app->wait_idle();
  app = std::make_unique<App>(state, sink, &shell);
  Json on = {{"settings", {{"enabled", true}, {"thresholdMib", 1024u}, {"intervalHours", 6u}, {"autoClean", false}}}};
  auto o = call(*app, "set_watch", on);
  // The tray's error comes back as the command's error, but only after the settings and the login
  // entry were written.
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "tray refused");
  app->wait_idle();
  EXPECT_TRUE(state->settings_store->load().watch.enabled);
  EXPECT_TRUE(fs::exists(home.path() / ".config/autostart/com.zembrol.desktop.desktop"));
  // Nothing follows a failed tray: no first check.
  EXPECT_TRUE(sink.names().empty());
  // Dropped here, while the local `shell` it was given still exists, rather than after it in the
  // fixture's teardown.
  app.reset();
}

TEST(WatchLoginEntry, QuotesTheProgramPathAsDesktopEntriesRequire) {
  // The path is put in double quotes and followed by `--background`.
  EXPECT_EQ(platform::start_at_login_exec("/opt/zembrol/zembrol"), "\"/opt/zembrol/zembrol\" --background");
  // Read off the expectation: a space stays as it is inside the quotes. Each `"`, `$` and backtick
  // becomes two backslashes plus the character, a backslash becomes four backslashes, and `%`
  // becomes `%%`. This matches the quoting rules of desktop entry `Exec` lines.
  EXPECT_EQ(platform::start_at_login_exec("/o p/a\"b$c`d\\e%f/zembrol"),
            "\"/o p/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/zembrol\" --background");
}

TEST(WatchInvoke, ACheckOnAFixtureHomeAndTheOneClickCleanup) {
  TempHome home;
  PrivateBus bus;
  NotificationServer server(bus.address());
  write(home.path() / ".cache/zwatch-a/f", std::string(20000, 'x'));
  write(home.path() / ".cache/zwatch-b/f", std::string(9000, 'x'));
  home.write(".local/share/com.zembrol.desktop/settings.json", settings_text(true, 100, true));
  // Points the child process's `TMPDIR` at a folder inside the temporary home.
  const std::map<std::string, std::string> env = {{"TMPDIR", (home.path() / "tmp").string()}};
  fs::create_directories(home.path() / "tmp");

  // Runs the program as a separate process with one `watch_check` command and collects its replies
  // and events.
  auto out = zembrol::testing::invoke({R"({"cmd":"watch_check","args":{}})"}, env);
  const Json report = out.reply("watch_check")["ok"];
  ASSERT_TRUE(report.is_object()) << out.reply("watch_check").dump() << out.stderr_text;
  std::vector<std::string> kinds;
  for (const auto& e : out.events("watch")) kinds.push_back(e["payload"]["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "report"}));
  std::vector<std::string> mine;
  Json items = Json::array();
  for (const auto& i : report["items"]) {
    const std::string p = i["path"];
    // `rfind` with position 0 is a prefix test. Items outside the temporary home are skipped, and
    // the rest are kept with path and fingerprint for the cleanup commands.
    if (p.rfind(home.path().string(), 0) != 0) continue;
    mine.push_back(fs::path(p).filename().string());
    items.push_back({{"path", p}, {"fingerprint", i["fingerprint"]}});
  }
  EXPECT_EQ(mine, (std::vector<std::string>{"zwatch-a", "zwatch-b"}));
  // Even an on-demand check stores its time in `watch.json`, but it notifies nothing, journals
  // nothing and moves nothing.
  const WatchState st = parse_watch_state(slurp(home.data_folder() / "watch.json"));
  EXPECT_EQ(st.lastCheckUnix, report["checkedUnix"].get<std::uint64_t>());
  EXPECT_EQ(st.lastNotifiedUnix, 0u);
  EXPECT_EQ(server.calls().size(), 0u);
  EXPECT_FALSE(fs::exists(home.data_folder() / "history.jsonl"));
  EXPECT_TRUE(fs::exists(home.path() / ".cache/zwatch-a/f"));

  // The card's one click: a dry run, then the cleanup; the watch's report loses what went.
  Json simulate = {{"cmd", "simulate_cleanup"}, {"args", {{"items", items}, {"action", "trash"}}}};
  Json start = {{"cmd", "start_cleanup"}, {"args", {{"items", items}, {"action", "trash"}, {"confirmation", ""}, {"opId", 7}}}};
  // The check must run again in this new process so the cleanup commands find a report to update.
  out = zembrol::testing::invoke({R"({"cmd":"watch_check","args":{}})", simulate.dump(), start.dump()}, env);
  const Json sim = out.reply("simulate_cleanup")["ok"];
  // Both items pass the dry run.
  EXPECT_EQ(sim["allowed"], 2) << sim.dump();
  const auto reports = out.events("watch");
  ASSERT_FALSE(reports.empty());
  const Json last = reports.back()["payload"];
  EXPECT_EQ(last["kind"], "report");
  for (const auto& i : last["report"]["items"])
    EXPECT_EQ(i["path"].get<std::string>().rfind(home.path().string(), 0), std::string::npos) << i.dump();
  EXPECT_FALSE(fs::exists(home.path() / ".cache/zwatch-a"));
}
