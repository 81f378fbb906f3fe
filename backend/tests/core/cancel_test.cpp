/*
 * Tests Slot, which hands out Cancel tokens by job id. Starting a new job sets the tokens of
 * earlier jobs, cancel sets all of them and leaves current() at 0, and copies of a slot share one
 * state. It also checks how AppState's slots and cancel_all_jobs use this.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/cancel.hpp"
#include "app/app_state.hpp"

namespace zembrol {

TEST(Slot, StartSupersedesAndCancelStopsEveryToken) {
  Slot slot;
  Cancel first = slot.start(5);
  EXPECT_FALSE(first.is_set());
  Cancel second = slot.start(6);
  EXPECT_TRUE(first.is_set());
  EXPECT_FALSE(second.is_set());
  slot.cancel();
  EXPECT_TRUE(first.is_set());
  EXPECT_TRUE(second.is_set());
  // After cancel, no job is current, so current() reads 0.
  EXPECT_EQ(slot.current(), 0u);
}

TEST(Slot, CopiesShareOneValue) {
  Slot a;
  // b is a copy of a, yet b.cancel() reaches a token started through a.
  Slot b = a;
  Cancel t = a.start(9);
  b.cancel();
  EXPECT_TRUE(t.is_set());
}

TEST(Slot, TokenOfIdZeroSurvivesCancel) {
  // Why the dispatcher refuses 0 as a job id: such a job could never be cancelled.
  Slot slot;
  Cancel zero = slot.start(0);
  slot.cancel();
  // A token started with id 0 stays unset after cancel(), unlike the tokens of any other id in
  // these tests.
  EXPECT_FALSE(zero.is_set());
}

TEST(Slot, NeverIsNeverCancelled) {
  Cancel never = Cancel::never();
  EXPECT_FALSE(never.is_set());
  // cancel_all_jobs leaves tokens from Cancel::never untouched.
  AppState state("/nonexistent", Roots{});
  state.cancel_all_jobs();
  EXPECT_FALSE(never.is_set());
}

TEST(Slot, SharedSlotsSupersedeEachOther) {
  AppState state("/nonexistent", Roots{});
  Cancel estimate = state.compression_slot.start(10);
  // The estimate and the zip share compression_slot, so starting the zip sets the estimate's
  // token.
  Cancel zip = state.compression_slot.start(11);
  EXPECT_TRUE(estimate.is_set());
  EXPECT_FALSE(zip.is_set());
}

TEST(AppState, ExitCancelsAllButSystemSpace) {
  AppState state("/nonexistent", Roots{});
  Cancel tree = state.tree_slot.start(1);
  Cancel watch = state.watch_slot.start(2);
  Cancel space = state.system_space_slot.start(3);
  state.cancel_all_jobs();
  EXPECT_TRUE(tree.is_set());
  EXPECT_TRUE(watch.is_set());
  // cancel_all_jobs leaves system_space_slot out.
  EXPECT_FALSE(space.is_set());
}

TEST(AppState, RootsCopyKeepsItsExclusions) {
  Roots r;
  r.exclusions = {"/a"};
  AppState state("/nonexistent", r);
  Roots copy = state.roots();
  {
    std::unique_lock lock(state.known_roots_lock);
    // roots() returned a copy, so replacing known_roots under its lock afterwards does not change
    // copy.
    state.known_roots.exclusions = {"/b"};
  }
  ASSERT_EQ(copy.exclusions.size(), 1u);
  EXPECT_EQ(copy.exclusions[0], "/a");
}

}  // namespace zembrol
