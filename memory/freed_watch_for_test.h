// Test helper: watches every block freed through operator delete, before it is overwritten,
// for a text that must not be in it.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "memory/freed_memory.h"

namespace mem::testing_freed {

// While it lives, counts the freed blocks that hold `needle`. One at a time.
class freed_watch {
 public:
  explicit freed_watch(std::string_view needle) : needle_(needle) {
    current() = this;
    previous_ = set_free_observer(&observe);
  }
  ~freed_watch() {
    set_free_observer(previous_);
    current() = nullptr;
  }
  freed_watch(const freed_watch&) = delete;
  freed_watch& operator=(const freed_watch&) = delete;

  // How many freed blocks held the needle so far.
  int hits() const { return hits_; }

 private:
  static freed_watch*& current() {
    static freed_watch* watch = nullptr;
    return watch;
  }
  static void observe(const void* block, std::size_t size) {
    freed_watch* w = current();
    if (w == nullptr || w->needle_.empty()) return;
    if (::memmem(block, size, w->needle_.data(), w->needle_.size()) != nullptr) ++w->hits_;
  }

  const std::string needle_;
  free_observer previous_ = nullptr;
  int hits_ = 0;
};

}  // namespace mem::testing_freed
