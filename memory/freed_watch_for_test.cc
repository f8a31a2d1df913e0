// In the sanitizer builds, tests keep the sanitizers' allocator, and so its checks: freed_watch
// sees each freed block through the sanitizers' free hook instead of the program's allocator.
// Linked into test executables only in those builds.
#include <sanitizer/allocator_interface.h>

#include <atomic>

#include "memory/freed_memory.h"

namespace mem {
namespace {

std::atomic<free_observer> observer{nullptr};

}  // namespace

free_observer set_free_observer(free_observer f) { return observer.exchange(f); }

}  // namespace mem

// Called by the sanitizers' allocator with each block it is about to free, still unchanged.
extern "C" void __sanitizer_free_hook(const volatile void* p) {
  const mem::free_observer f = mem::observer.load(std::memory_order_relaxed);
  if (f == nullptr || p == nullptr) return;
  f(const_cast<const void*>(p), __sanitizer_get_allocated_size(p));
}
