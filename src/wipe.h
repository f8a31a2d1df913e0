// Overwriting secrets in memory.
#pragma once

#include <cstddef>
#include <string>

namespace resolver {

// Overwrites `n` bytes at `p` with zeros, in a way the compiler may not drop as a dead store.
void wipe(void* p, std::size_t n);

// Overwrites every byte that `s` holds, its spare capacity included, then empties it.
void wipe(std::string* s);

// Overwrites the first `written` bytes of `s`'s buffer, which may reach past its size (what an
// earlier, longer text left there), then empties it. Costs `written` bytes, not the capacity;
// the buffer stays.
// REQUIRES: written <= s->capacity().
void wipe(std::string* s, std::size_t written);

}  // namespace resolver
