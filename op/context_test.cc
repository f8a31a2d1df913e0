/*
 * Tests contexts and deadline scopes: background never ends, a scope's deadline is its timeout
 * from construction, a release reaches every copy and child, and err() keeps whichever end came
 * first. The last test drives wait_until to return at `until`, at a deadline, and on a release
 * from another thread.
 */
#include "op/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace op {
namespace {

using std::chrono::milliseconds;

// ASSERT_TRUE in a void helper returns from the helper on failure, so the dereferences below never
// touch an empty optional.
void expect_canceled(const context& ctx) {
  const std::optional<error> e = ctx.err();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text(), "context canceled");
  EXPECT_EQ(e->kind(), error_kind::canceled);
}

void expect_deadline_exceeded(const context& ctx) {
  const std::optional<error> e = ctx.err();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text(), "context deadline exceeded");
  EXPECT_EQ(e->kind(), error_kind::deadline_exceeded);
}

// Only for contexts with a deadline; waking one millisecond after it makes the deadline strictly
// past when err() is next read.
void sleep_past(const context& ctx) {
  std::this_thread::sleep_until(*ctx.deadline() + milliseconds(1));
}

TEST(context, background_has_no_deadline_and_never_ends) {
  const context bg = context::background();
  EXPECT_FALSE(bg.deadline().has_value());
  EXPECT_FALSE(bg.err().has_value());
}

TEST(context, deadline_is_timeout_from_construction) {
  const clock::time_point before = clock::now();
  deadline_scope scope(context::background(), std::chrono::seconds(30));
  const clock::time_point after = clock::now();
  ASSERT_TRUE(scope.ctx().deadline().has_value());
  EXPECT_GE(*scope.ctx().deadline(), before + std::chrono::seconds(30));
  EXPECT_LE(*scope.ctx().deadline(), after + std::chrono::seconds(30));
  EXPECT_FALSE(scope.ctx().err().has_value());
}

// Adding duration::max() to the current time would overflow the clock's count; the scope must
// still give a live context.
TEST(context, huge_timeout_does_not_overflow) {
  deadline_scope scope(context::background(), clock::duration::max());
  EXPECT_FALSE(scope.ctx().err().has_value());
}

TEST(context, release_cancels_every_copy_and_is_idempotent) {
  deadline_scope scope(context::background(), std::chrono::seconds(30));
  const context copy = scope.ctx();
  scope.release();
  expect_canceled(copy);
  scope.release();
  expect_canceled(scope.ctx());
}

TEST(context, scope_end_releases) {
  std::optional<context> kept;
  {
    deadline_scope scope(context::background(), std::chrono::seconds(30));
    kept = scope.ctx();
  }
  expect_canceled(*kept);
}

// After 3 ms the deadline has ended the context, so the later release finds it already ended and
// leaves the deadline error in place.
TEST(context, passed_deadline_ends_and_a_later_release_keeps_that_end) {
  deadline_scope scope(context::background(), milliseconds(3));
  sleep_past(scope.ctx());
  expect_deadline_exceeded(scope.ctx());
  scope.release();
  expect_deadline_exceeded(scope.ctx());
}

TEST(context, release_before_deadline_stays_canceled_after_it) {
  deadline_scope scope(context::background(), milliseconds(3));
  scope.release();
  sleep_past(scope.ctx());
  expect_canceled(scope.ctx());
}

TEST(context, parent_end_reaches_child) {
  deadline_scope parent(context::background(), std::chrono::seconds(30));
  deadline_scope child(parent.ctx(), std::chrono::seconds(60));
  // The child asked for 60 s but reports the earlier 30 s deadline of its parent.
  EXPECT_EQ(child.ctx().deadline(), parent.ctx().deadline());
  EXPECT_FALSE(child.ctx().err().has_value());
  parent.release();
  expect_canceled(child.ctx());

  deadline_scope short_parent(context::background(), milliseconds(3));
  deadline_scope long_child(short_parent.ctx(), std::chrono::seconds(30));
  sleep_past(short_parent.ctx());
  expect_deadline_exceeded(long_child.ctx());
  // The parent's deadline came before this release.
  long_child.release();
  expect_deadline_exceeded(long_child.ctx());
}

// The child's release comes first, so the parent's later deadline does not turn canceled into
// deadline_exceeded in the child, while the parent itself reports the deadline.
TEST(context, child_released_before_parent_deadline_stays_canceled) {
  deadline_scope parent(context::background(), milliseconds(3));
  deadline_scope child(parent.ctx(), std::chrono::seconds(30));
  child.release();
  sleep_past(parent.ctx());
  expect_canceled(child.ctx());
  expect_deadline_exceeded(parent.ctx());
}

TEST(context, wait_until_returns_at_until_at_deadline_or_on_release) {
  const clock::time_point start = clock::now();
  // Background never ends, so this wait can only end at `until` and returns nothing.
  EXPECT_FALSE(wait_until(context::background(), start + milliseconds(5)).has_value());
  EXPECT_GE(clock::now(), start + milliseconds(5));

  // A wait that overslept would come back at `until`, ended or not.
  const clock::time_point until = clock::now() + std::chrono::seconds(5);
  deadline_scope short_scope(context::background(), milliseconds(5));
  const std::optional<error> cut = wait_until(short_scope.ctx(), until);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->kind(), error_kind::deadline_exceeded);
  EXPECT_GE(clock::now(), *short_scope.ctx().deadline());
  // Coming back before `until`, 5 s away, shows that the 5 ms deadline woke the wait rather than
  // time running out.
  EXPECT_LT(clock::now(), until);

  deadline_scope released(context::background(), std::chrono::hours(1));
  std::thread releaser([&released] {
    std::this_thread::sleep_for(milliseconds(5));
    released.release();
  });
  const std::optional<error> woken = wait_until(released.ctx(), until);
  // Joining before the checks makes sure the release has finished and that the thread no longer
  // refers to the scope.
  releaser.join();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->kind(), error_kind::canceled);
  EXPECT_LT(clock::now(), until);
}

}  // namespace
}  // namespace op
