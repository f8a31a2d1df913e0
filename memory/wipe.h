// Overwriting secrets in memory that stays, or before it is freed.
#pragma once

#include <cstddef>
#include <string>

namespace mem {

// Overwrites `n` bytes at `p` with zeros, in a way the compiler may not drop as a dead store.
void wipe(void* p, std::size_t n);

// Overwrites every byte that `s` holds, its spare capacity and any small-string buffer inside
// the object included, then empties it.
void wipe(std::string* s);

// Overwrites the first `written` bytes of `s`'s buffer, which may reach past its size (what an
// earlier, longer text left there), then empties it. Costs `written` bytes, not the capacity;
// the buffer stays.
// REQUIRES: written <= s->capacity().
void wipe(std::string* s, std::size_t written);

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

}  // namespace mem
