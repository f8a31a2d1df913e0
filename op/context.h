// Contexts carry a deadline into calls of the client library.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "op/error.h"

namespace op {

using clock = std::chrono::steady_clock;

// A handle on a context. Copies share one state: a release seen through one copy is seen
// through all. Cheap to copy.
class context {
 public:
  // The root: no deadline, never canceled.
  static context background();

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<clock::time_point> deadline() const;

  // Nothing while the context is live. Afterwards the error that ended it: "context canceled"
  // (kind canceled) once released, "context deadline exceeded" (kind deadline_exceeded) once
  // its deadline has passed; whichever came first, an ancestor's end included.
  std::optional<error> err() const;

  struct state;

 private:
  friend class deadline_scope;
  explicit context(std::shared_ptr<state> s) : state_(std::move(s)) {}
  std::shared_ptr<state> state_;
};

// A child of `parent` that ends `timeout` after construction. The scope releases it on every
// way out: explicitly by release() or when the scope ends. Not copyable.
class deadline_scope {
 public:
  deadline_scope(const context& parent, clock::duration timeout);
  ~deadline_scope();
  deadline_scope(const deadline_scope&) = delete;
  deadline_scope& operator=(const deadline_scope&) = delete;

  const context& ctx() const { return ctx_; }

  // Ends the context with "context canceled" unless it has already ended. Idempotent.
  void release();

 private:
  context ctx_;
};

// Blocks the calling thread until `until` or until `ctx` ends, whichever comes first, and
// returns ctx.err() as of waking: nothing when `until` came first. Returns at once when `ctx`
// has already ended. A release from another thread wakes it.
std::optional<error> wait_until(const context& ctx, clock::time_point until);

}  // namespace op
