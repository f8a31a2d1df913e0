// Overwriting token text before the memory that held it is freed or reused.
#pragma once

#include <string>

namespace op {

// Overwrites every byte that `s` holds, its spare capacity and any small-string buffer inside
// the object included, with zeros, then empties it. The compiler may not drop the stores.
void wipe(std::string* s);

// Wipes a string when the scope that holds this ends, on every way out. Not copyable.
class wipe_at_scope_end {
 public:
  explicit wipe_at_scope_end(std::string* s) : s_(s) {}
  ~wipe_at_scope_end() { wipe(s_); }
  wipe_at_scope_end(const wipe_at_scope_end&) = delete;
  wipe_at_scope_end& operator=(const wipe_at_scope_end&) = delete;

 private:
  std::string* s_;
};

}  // namespace op
