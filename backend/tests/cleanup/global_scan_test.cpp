// The global scan over fixture homes: the ids it visits, the cap per category, items found twice,
// the user's exclusions, cancellation, vanished items and sizes taken from the scan index.
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "cleanup/global_scan.hpp"
#include "core/i18n.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using namespace zembrol::global_cleanup;
using zembrol::testing::TempHome;
using zembrol::testing::build_tree;
using zembrol::testing::set_age;
using zembrol::testing::write;

namespace {

constexpr std::int64_t day = 86400;

struct Scan : ::testing::Test {
  TempHome home;
  fs::path cache = home.path() / ".cache";
  IndexCell index;
  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);

  // Temp folders are cleared so that only the ones a test sets itself are scanned.
  void SetUp() override { roots.temp_dirs.clear(); }

  std::vector<GlobalEvent> run_scan(const GlobalConfig& config, const Cancel& cancel = Cancel::never(),
                                    std::function<void(const GlobalEvent&)> also = nullptr) {
    std::vector<GlobalEvent> events;
    run(config, index, roots, cancel, 2, [&](GlobalEvent e) {
      if (also) also(e);
      events.push_back(std::move(e));
    });
    return events;
  }

  static GlobalConfig only(std::vector<std::string> ids) {
    GlobalConfig c;
    c.categories = std::move(ids);
    return c;
  }
};

std::vector<std::string> kinds(const std::vector<GlobalEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    Json j = to_json(e);
    std::string k = j["kind"];
    // Category events are tagged with their id, for example "category:user_caches"; other events
    // keep their bare kind.
    out.push_back(k == "category" ? "category:" + j["id"].get<std::string>() : k);
  }
  return out;
}

std::vector<std::string> names(const GlobalEvent& e) {
  std::vector<std::string> out;
  for (const auto& c : e.candidates) out.push_back(c.entry.name);
  return out;
}

}  // namespace

// An empty list visits nothing, and a rule alone brings in custom. Unknown ids, a differently
// cased id and "custom" without rules add nothing. Duplicates are dropped, and the table fixes the
// visiting order whatever order the config gives.
TEST_F(Scan, VisitedIdsFollowTheTableThenTheRules) {
  struct Case {
    std::vector<std::string> categories;
    bool rule;
    std::vector<std::string> visited;
  } cases[] = {
      {{}, false, {}},
      {{}, true, {"custom"}},
      {{"custom", "no_such_id", "Installers"}, false, {}},
      {{"old_downloads", "user_caches", "old_logs", "user_caches", "dev_caches"}, false,
       {"dev_caches", "user_caches", "old_logs", "old_downloads"}},
  };
  for (const auto& c : cases) {
    GlobalConfig config = only(c.categories);
    // The rule's folder does not exist, yet custom is still visited.
    if (c.rule) config.customRules.push_back(CustomRule{(home.path() / "nothing").string(), {}, 0, 0});
    std::vector<std::string> expected = {"started"};
    for (const auto& id : c.visited) expected.push_back("category:" + id);
    expected.push_back("done");
    auto events = run_scan(config);
    EXPECT_EQ(kinds(events), expected);
    // The started event announces exactly the ids it will visit.
    EXPECT_EQ(events.front().categories, c.visited);
  }
}

TEST_F(Scan, AtMostAThousandLargestPerCategory) {
  for (int n : {1000, 1001}) {
    // The folder is emptied between the two runs.
    fs::remove_all(cache);
    // File e<i> holds i bytes, so sizes run from 1 to n.
    for (int i = 1; i <= n; ++i) write(cache / ("e" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 'x'));
    auto events = run_scan(only({"user_caches"}));
    // The three events are started, the single category and done.
    ASSERT_EQ(events.size(), 3u);
    const auto& cat = events[1];
    EXPECT_EQ(cat.candidates.size(), 1000u);
    EXPECT_EQ(cat.truncated, n == 1001);
    // Sizes 1..n bytes: the 1000 largest, largest first.
    EXPECT_EQ(cat.candidates.front().entry.name, "e" + std::to_string(n));
    EXPECT_EQ(cat.candidates.back().entry.name, "e" + std::to_string(n - 999));
    const std::uint64_t low = static_cast<std::uint64_t>(n - 999);
    // For n 1001, low is 2 and the total is (2 + 1001) × 1000 / 2 = 501500. For n 1000 it is
    // 500500.
    EXPECT_EQ(cat.totalBytes, (low + static_cast<std::uint64_t>(n)) * 1000 / 2);
    for (std::size_t i = 1; i < cat.candidates.size(); ++i)
      ASSERT_GE(*cat.candidates[i - 1].entry.allocated, *cat.candidates[i].entry.allocated);
  }
}

TEST_F(Scan, AnItemStaysWithTheFirstCategoryThatFoundItAndIsListedOnce) {
  // The cache folder stands for the temporary folder and for Downloads too: its old entries are
  // then found twice by user_caches and once more by old_downloads.
  write(cache / "old.bin", "xx");
  // 100 days passes the default age for old downloads.
  set_age(cache / "old.bin", 100 * day);
  roots.temp_dirs = {cache};
  roots.user_dirs[0] = cache;
  GlobalConfig config = only({"old_downloads", "user_caches"});
  auto events = run_scan(config);
  // user_caches comes first in the table, so it claims old.bin. It lists it once despite two
  // routes to it, and old_downloads gets nothing.
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"started", "category:user_caches", "category:old_downloads", "done"}));
  EXPECT_EQ(names(events[1]), std::vector<std::string>{"old.bin"});
  EXPECT_TRUE(events[2].candidates.empty());
  EXPECT_EQ(events[2].totalBytes, 0u);
  EXPECT_FALSE(events[2].truncated);
}

TEST_F(Scan, ExclusionsDropWhatLiesInsideThemAndWhatHoldsThem) {
  const fs::path dir = home.path() / "top";
  build_tree(dir, {"Downloads/inside.iso", "Downloads2/f", "Other/keep/f", "Other/x"});
  roots.exclusions = {dir / "Downloads", dir / "Other/keep"};
  GlobalConfig config = only({"old_downloads"});
  config.downloadAgeDays = 0;

  roots.user_dirs[0] = dir;  // a folder holding the excluded ones as Downloads
  // Downloads is itself excluded and Other holds an exclusion, so both are dropped. Downloads2
  // merely shares the name's beginning and is kept.
  auto top = run_scan(config);
  ASSERT_EQ(top.size(), 3u);
  auto got = names(top[1]);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, std::vector<std::string>{"Downloads2"});

  // With Downloads set to an excluded folder, nothing inside it is listed.
  roots.user_dirs[0] = dir / "Downloads";
  auto inside = run_scan(config);
  ASSERT_EQ(inside.size(), 3u);
  EXPECT_TRUE(inside[1].candidates.empty());
}

TEST_F(Scan, ACancelStopsBeforeTheNextCategoryWithoutDone) {
  write(cache / "a", "x");
  Slot slot;
  Cancel token = slot.start(7);
  auto events = run_scan(only({"dev_caches", "user_caches", "old_downloads"}), token, [&](const GlobalEvent& e) {
    // Cancels on the first category event, so no further category follows and no done event is
    // sent.
    if (e.kind == GlobalEvent::Kind::category) slot.cancel();
  });
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"started", "category:dev_caches"}));
}

TEST_F(Scan, MeasureLeavesOutVanishedItemsAndNothingWhenCancelled) {
  write(cache / "here", "abc");
  // Each entry is a path, an optional note and the recommended flag.
  std::vector<Triple> triples = {{cache / "gone", std::nullopt, true}, {cache / "here", "note", false}};
  auto got = measure(triples, "user_caches", index, roots, Cancel::never());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  Json j = to_json(got->front());
  // "abc" is three bytes.
  EXPECT_EQ(j["allocated"], 3);
  EXPECT_EQ(j["category"], "user_caches");
  EXPECT_EQ(j["note"], "note");
  EXPECT_EQ(j["recommended"], false);
  // The candidate's own keys follow the Entry's.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"category", "note", "recommended"}));

  Slot slot;
  Cancel token = slot.start(1);
  slot.cancel();
  // A cancelled token yields no list at all rather than a partial one.
  EXPECT_FALSE(measure(triples, "user_caches", index, roots, token));
}

TEST_F(Scan, AFolderOfTheScanIndexTakesItsSizesAndCountsFromIt) {
  build_tree(cache, {"indexed/a", "indexed/sub/b"});
  build_tree(home.path() / "elsewhere", {"walked/c"});
  // The index is built over .cache only, so "elsewhere" must be walked.
  auto scanned = filesystem_scanner::scan(cache, Cancel::never(), [](const filesystem_scanner::Progress&) {}, {2});
  ASSERT_TRUE(scanned && scanned->has_value());
  index.index = std::make_shared<ScanIndex>(std::move(**scanned));
  const auto stats = index.index->dir_stats(cache / "indexed");
  ASSERT_TRUE(stats);

  std::vector<Triple> triples = {{cache / "indexed", std::nullopt, true}, {home.path() / "elsewhere/walked", std::nullopt, true}};
  auto got = measure(triples, "user_caches", index, roots, Cancel::never());
  ASSERT_TRUE(got && got->size() == 2);
  EXPECT_EQ((*got)[0].entry.allocated, stats->allocated);
  // a and b count as the two files and sub as the one folder, all read from the index.
  EXPECT_EQ((*got)[0].entry.files, 2u);
  EXPECT_EQ((*got)[0].entry.dirs, 1u);
  const auto walked = storage_analyzer::measure_size(home.path() / "elsewhere/walked", Cancel::never());
  EXPECT_EQ((*got)[1].entry.allocated, walked->bytes);
  // A walked folder has its size but no file count.
  EXPECT_FALSE((*got)[1].entry.files.has_value());
}

namespace {

// Keeps only global-scan payloads. Both members lock, so events arriving from other threads and
// the final read do not overlap.
class Recorder : public zembrol::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "global-scan") payloads_.push_back(payload);
  }
  std::vector<Json> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> payloads_;
};

Outcome call(App& app, const std::string& name, const Json& args) {
  std::promise<Outcome> reply;
  // Blocks until the handler calls back with its reply. invoke_handler must return true for the
  // command to be known.
  EXPECT_TRUE(invoke_handler(app, name, args, [&](Outcome o) { reply.set_value(std::move(o)); }));
  return reply.get_future().get();
}

}  // namespace

TEST(GlobalScanCommand, AScanSupersededWhileItRunsSendsNothingMore) {
  TempHome home;
  build_tree(home.path(), {".cache/thumbnails/a"});
  // The first scan waits in a slow git (asked for its version by the project category); the
  // second starts once it is in there, and ends before it comes back.
  const fs::path bin = home.path() / "bin";
  // The fake git marks its entry, sleeps one second, then marks its return.
  write(bin / "git", "#!/bin/sh\ntouch '" + (home.path() / "entered").string() + "'\nsleep 1\ntouch '" +
                         (home.path() / "answered").string() + "'\n");
  // owner_all makes the script executable.
  fs::permissions(bin / "git", fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

  Roots roots = Roots::for_os(home.path(), platform::Os::Linux);
  Recorder sink;
  App app(std::make_shared<AppState>(home.data_folder(), roots), sink);
  auto start = [&](const char* category, std::uint64_t id) {
    Json args = Json::object();
    args["config"] = Json::object();
    args["config"]["categories"] = Json::array({category});
    args["scanId"] = id;
    auto o = call(app, "start_global_scan", args);
    EXPECT_TRUE(o) << o.error();
    return o.ok();
  };
  ASSERT_TRUE(start("build_artifacts", 1));
  // Waits up to 20 s until the first scan is inside git before starting the second.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(home.path() / "entered") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(start("user_caches", 2));
  // Returns only once both scans have finished, including the first one stuck in its slow git.
  app.wait_idle();
  ::setenv("PATH", saved_path.c_str(), 1);

  // The "answered" file shows the first scan's git returned before the app went idle, so it had
  // the chance to send more events.
  EXPECT_TRUE(fs::exists(home.path() / "answered")) << "the first scan ran on after it was superseded";
  std::vector<std::string> seen;
  for (const auto& p : sink.payloads())
    seen.push_back(std::to_string(p["scanId"].get<int>()) + ":" + p["kind"].get<std::string>());
  // Of scan 1, only its started event reached the sink.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:started", "2:started", "2:category", "2:done"}));
}
