// The journal of a cleanup run as it goes, and how the next start completes a run that stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cleanup/cleanup_journal.hpp"
#include "cleanup/trash_manager.hpp"
#include "core/i18n.hpp"
#include "platform/os/dir_fd.hpp"
#include "platform/os/files.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace zembrol;
using cleanup_engine::Action;
using cleanup_engine::ItemResult;
using cleanup_engine::Outcome;
using zembrol::testing::TempHome;
using zembrol::testing::write;

namespace {

void to_trash(const fs::path& path) {
  int err = 0;
  os::Parent parent = os::open_parent_nofollow(path, err);
  ASSERT_TRUE(parent.fd);
  struct stat st {};
  ASSERT_EQ(::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(trash_manager::put(parent.fd.get(), parent.name, path, st).ok());
}

std::vector<fs::path> pending_files(const TempHome& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.data_folder() / "history-pending", ec)) out.push_back(e.path());
  return out;
}

// A run of three items that stopped while handling the second: the first was journaled, the
// second was in hand, the third never reached.
struct StopCase {
  const char* name;
  Action action;
  const char* in_hand;  // "file", "folder", "trashed" (a file moved to the Trash) or "gone"
  Outcome outcome;
  const char* message;  // nullptr: none
};

TEST(CleanupJournal, RunThatStoppedIsCompletedFromItsLinesAndTheDisk) {
  const char* interrupted = "Interrupted: Zembrol stopped before handling this item.";
  const StopCase cases[] = {
      {"moved to the Trash", Action::trash, "trashed", Outcome::done, nullptr},
      {"not moved yet", Action::trash, "file", Outcome::skipped, interrupted},
      {"gone but not in the Trash", Action::trash, "gone", Outcome::skipped, interrupted},
      {"deleted", Action::remove, "gone", Outcome::done, nullptr},
      {"folder deleted part way", Action::remove, "folder", Outcome::failed,
       "Interrupted during deletion: part of it may already be gone."},
      {"file not deleted yet", Action::remove, "file", Outcome::skipped, interrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    i18n::set("en");
    Roots roots;
    roots.home = home.path();
    const fs::path first = home.path() / "first.tmp", second = home.path() / "second", third = home.path() / "third.tmp";
    write(third, "3");
    std::string in_hand = c.in_hand;
    if (in_hand == "file" || in_hand == "trashed") write(second, std::string(3000, 's'));
    if (in_hand == "folder") write(second / "inner", "i");
    if (in_hand == "trashed") to_trash(second);

    History history(home.data_folder());
    {
      cleanup_journal::Run run(history, c.action, {{first.string(), "f"}, {second.string(), "f"}, {third.string(), "f"}});
      ASSERT_FALSE(run.start_error());
      ItemResult done;
      done.path = first.string();
      done.outcome = Outcome::done;
      done.allocated = 7;
      done.reason = "r";
      run.record(0, done);
      // The process stops here: the run never finishes.
    }
    ASSERT_EQ(pending_files(home).size(), 1u);
    EXPECT_TRUE(history.list().empty());

    EXPECT_EQ(cleanup_journal::complete_unfinished(history, roots), 1u);
    EXPECT_TRUE(pending_files(home).empty());
    auto list = history.list();
    ASSERT_EQ(list.size(), 1u);
    const Json& e = list[0];
    EXPECT_EQ(e["kind"], c.action == Action::trash ? "trash" : "delete");
    EXPECT_EQ(e["cancelled"], true);
    ASSERT_EQ(e["items"].size(), 3u);
    EXPECT_EQ(e["items"][0].dump(), R"({"allocated":7,"message":null,"outcome":"done","path":)" + Json(first.string()).dump() +
                                        R"(,"reason":"r"})");
    const Json& hand = e["items"][1];
    EXPECT_EQ(hand["outcome"], cleanup_engine::wire_name(c.outcome));
    EXPECT_EQ(hand["message"], c.message ? Json(c.message) : Json(nullptr));
    if (in_hand == "trashed") {
      EXPECT_EQ(hand["allocated"], 3000) << hand.dump();
    }
    EXPECT_EQ(e["items"][2]["message"], interrupted);
    EXPECT_EQ(e["freedBytes"], nullptr);
    EXPECT_EQ(e["done"], c.outcome == Outcome::done ? 2 : 1);
    EXPECT_EQ(e["id"].get<std::uint64_t>() / 1000, e["dateUnix"].get<std::uint64_t>());

    // Completed once: a second start finds nothing left.
    EXPECT_EQ(cleanup_journal::complete_unfinished(history, roots), 0u);
    EXPECT_EQ(history.list().size(), 1u);
  }
}

TEST(CleanupJournal, RunningAndFinishedRunsAreLeftAlone) {
  TempHome home;
  Roots roots;
  History history(home.data_folder());
  cleanup_engine::Report report;
  report.action = Action::trash;

  // A run still going (its file locked by its writer) is not touched by another start.
  cleanup_journal::Run running(history, Action::trash, {{"/a", "f"}});
  EXPECT_EQ(cleanup_journal::complete_unfinished(history, roots), 0u);
  ASSERT_EQ(pending_files(home).size(), 1u);
  EXPECT_FALSE(running.finish(report));
  EXPECT_TRUE(pending_files(home).empty());
  ASSERT_EQ(history.list().size(), 1u);

  // An empty run journals nothing and leaves nothing.
  cleanup_journal::Run empty(history, Action::trash, {});
  EXPECT_FALSE(empty.finish(report));
  EXPECT_EQ(history.list().size(), 1u);
  EXPECT_TRUE(pending_files(home).empty());
}

// A process that appended its entry and stopped before removing the pending file: the next start
// sees the entry is there and only removes the file.
TEST(CleanupJournal, EntryAlreadyInTheJournalIsNotWrittenTwice) {
  TempHome home;
  Roots roots;
  History history(home.data_folder());
  {
    auto pending = history.begin(Json::parse(R"({"action":"trash","items":["/a"],"kind":"cleanup","startedMs":5000})"));
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->add(Json::parse(R"({"closing":1700000000123})")));
  }
  const std::string journal =
      R"({"cancelled":false,"dateUnix":1700000000,"done":0,"estimatedBytes":0,"failed":0,"freedBytes":null,"id":1700000000123,"items":[],"kind":"trash","skipped":0})"
      "\n";
  write(history.path(), journal);
  EXPECT_EQ(cleanup_journal::complete_unfinished(history, roots), 1u);
  EXPECT_EQ(zembrol::testing::slurp(history.path()), journal);
  EXPECT_TRUE(pending_files(home).empty());
}

}  // namespace
