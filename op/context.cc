#include "op/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

namespace op {

namespace {

constexpr clock::rep kNever = std::numeric_limits<clock::rep>::max();

// `t + d`, held within the clock's range instead of overflowing.
clock::time_point saturating_add(clock::time_point t, clock::duration d) {
  const clock::rep base = t.time_since_epoch().count();
  const clock::rep step = d.count();
  if (step > 0 && base > std::numeric_limits<clock::rep>::max() - step) {
    return clock::time_point::max();
  }
  if (step < 0 && base < std::numeric_limits<clock::rep>::min() - step) {
    return clock::time_point::min();
  }
  return t + d;
}

// Wakes every wait_until() when any context is released. Never destroyed, so that a scope
// released during static destruction still finds it.
struct release_signal {
  std::mutex mu;
  std::condition_variable cv;
};

release_signal& signal() {
  static release_signal* s = new release_signal;
  return *s;
}

}  // namespace

struct context::state {
  std::shared_ptr<const state> parent;  // null under background()
  std::optional<clock::time_point> deadline;
  std::atomic<clock::rep> released_at{kNever};
};

context context::background() { return context(nullptr); }

std::optional<clock::time_point> context::deadline() const {
  std::optional<clock::time_point> earliest;
  for (const state* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!earliest || *s->deadline < *earliest)) earliest = s->deadline;
  }
  return earliest;
}

std::optional<error> context::err() const {
  // The earliest end along the chain wins; a deadline wins a tie with a release.
  const clock::time_point now = clock::now();
  std::optional<clock::time_point> end;
  error_kind kind = error_kind::plain;
  for (const state* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && *s->deadline <= now && (!end || *s->deadline <= *end)) {
      end = s->deadline;
      kind = error_kind::deadline_exceeded;
    }
    const clock::rep released = s->released_at.load(std::memory_order_acquire);
    if (released != kNever) {
      const clock::time_point at{clock::duration(released)};
      if (!end || at < *end) {
        end = at;
        kind = error_kind::canceled;
      }
    }
  }
  if (!end) return std::nullopt;
  if (kind == error_kind::canceled) return error("context canceled", error_kind::canceled);
  return error("context deadline exceeded", error_kind::deadline_exceeded);
}

deadline_scope::deadline_scope(const context& parent, clock::duration timeout)
    : ctx_(std::make_shared<context::state>()) {
  ctx_.state_->parent = parent.state_;
  ctx_.state_->deadline = saturating_add(clock::now(), timeout);
}

deadline_scope::~deadline_scope() { release(); }

void deadline_scope::release() {
  clock::rep expected = kNever;
  const clock::rep now = clock::now().time_since_epoch().count();
  if (!ctx_.state_->released_at.compare_exchange_strong(expected, now, std::memory_order_acq_rel)) {
    return;
  }
  // Taking the lock orders this release after any waiter's check, so none misses the wake-up.
  release_signal& sig = signal();
  { std::lock_guard<std::mutex> lock(sig.mu); }
  sig.cv.notify_all();
}

std::optional<error> wait_until(const context& ctx, clock::time_point until) {
  release_signal& sig = signal();
  std::unique_lock<std::mutex> lock(sig.mu);
  for (;;) {
    if (std::optional<error> e = ctx.err()) return e;
    if (clock::now() >= until) return std::nullopt;
    clock::time_point wake = until;
    if (std::optional<clock::time_point> d = ctx.deadline()) wake = std::min(wake, *d);
    sig.cv.wait_until(lock, wake);
  }
}

}  // namespace op
