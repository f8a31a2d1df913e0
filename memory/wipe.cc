#include "memory/wipe.h"

#include <algorithm>
#include <cstring>

namespace mem {

void wipe(void* p, std::size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  // Tell the compiler the zeros are read, so the memset stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

void wipe(std::string* s) {
  s->resize(s->capacity());
  wipe(s->data(), s->size());
  s->clear();
}

void wipe(std::string* s, std::size_t written) {
  const std::size_t n = std::max(written, s->size());
  s->resize(n);  // within the capacity: the buffer stays where it is
  wipe(s->data(), n);
  s->clear();
}

}  // namespace mem
