#include "wipe.h"

#include <cstring>

namespace resolver {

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

}  // namespace resolver
