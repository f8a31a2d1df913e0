#include "op/wipe.h"

#include <cstring>

namespace op {

void wipe(std::string* s) {
  s->resize(s->capacity());
  if (!s->empty()) std::memset(s->data(), 0, s->size());
  // The zeros count as read, so the stores stay.
  __asm__ __volatile__("" : : "r"(s->data()) : "memory");
  s->clear();
}

}  // namespace op
