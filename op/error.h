// Errors of the client library, as values.
#pragma once

#include <string>
#include <vector>

namespace op {

// The kinds of error that callers test for anywhere in an error's chain.
enum class error_kind {
  plain,              // no kind of its own
  rate_limited,       // the service's rate limit was exceeded
  deadline_exceeded,  // a context's deadline passed
  canceled,           // a context was released before its deadline
};

// An error: a text, a kind, and the errors it wraps (none, one or several).
// Copyable; immutable once built.
class error {
 public:
  explicit error(std::string text, error_kind kind = error_kind::plain);

  // An error of no kind of its own whose text is `text` and that wraps each of `wrapped`.
  // The text is taken as given: the caller decides how much of the wrapped texts it repeats.
  static error wrapping(std::string text, std::vector<error> wrapped);

  const std::string& text() const { return text_; }
  error_kind kind() const { return kind_; }
  const std::vector<error>& wrapped() const { return wrapped_; }

  // True when this error, or any error it wraps at any depth, is of `kind`.
  bool holds(error_kind kind) const;

 private:
  std::string text_;
  error_kind kind_;
  std::vector<error> wrapped_;
};

}  // namespace op
