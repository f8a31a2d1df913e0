/*
 * Builds errors and searches an error's tree of wrapped errors for a kind.
 */
#include "op/error.h"

#include <utility>

namespace op {

error::error(std::string text, error_kind kind) : text_(std::move(text)), kind_(kind) {}

error error::wrapping(std::string text, std::vector<error> wrapped) {
  error e(std::move(text));
  e.wrapped_ = std::move(wrapped);
  return e;
}

// Depth-first: its own kind first, then each wrapped error in order, returning at the first match.
bool error::holds(error_kind kind) const {
  if (kind_ == kind) return true;
  for (const error& inner : wrapped_) {
    if (inner.holds(kind)) return true;
  }
  return false;
}

}  // namespace op
