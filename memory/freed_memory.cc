#include "memory/freed_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

#include "memory/wipe.h"

namespace mem {
namespace {

std::atomic<free_observer> observer{nullptr};

std::size_t usable_size(void* p) {
#if defined(__APPLE__)
  return malloc_size(p);
#else
  return malloc_usable_size(p);
#endif
}

void* allocate(std::size_t n) noexcept { return std::malloc(n == 0 ? 1 : n); }

void* allocate_aligned(std::size_t n, std::align_val_t alignment) noexcept {
  const std::size_t a = static_cast<std::size_t>(alignment) < sizeof(void*)
                            ? sizeof(void*)
                            : static_cast<std::size_t>(alignment);
  void* p = nullptr;
  if (::posix_memalign(&p, a, n == 0 ? 1 : n) != 0) return nullptr;
  return p;
}

[[noreturn]] void out_of_memory() noexcept { std::abort(); }

// A block this large is often a reservation most of whose pages were never written, and so
// never brought into memory: only the pages that are in memory are overwritten, so that the
// others are not brought in just to be cleared.
constexpr std::size_t kLargeBlock = 256 * 1024;

std::uintptr_t page_size() noexcept {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Overwrites the pages of [begin, end), page-aligned, that are in memory; false when the system
// can't tell which are.
bool zero_pages_in_memory(std::uintptr_t begin, std::uintptr_t end) noexcept {
  const std::uintptr_t page = page_size();
  constexpr std::size_t kPagesAtOnce = 4096;
  for (std::uintptr_t at = begin; at < end;) {
    const std::size_t pages = std::min<std::size_t>(kPagesAtOnce, (end - at) / page);
#if defined(__APPLE__)
    char in_memory[kPagesAtOnce];
#else
    unsigned char in_memory[kPagesAtOnce];
#endif
    // char* converts to the first parameter on every system: void*, const void* or caddr_t.
    if (::mincore(reinterpret_cast<char*>(at), pages * page, in_memory) != 0) return false;
    for (std::size_t i = 0; i < pages; ++i) {
      if (in_memory[i] & 1) wipe(reinterpret_cast<void*>(at + i * page), page);
    }
    at += pages * page;
  }
  return true;
}

void overwrite(void* p, std::size_t n) noexcept {
  if (n >= kLargeBlock) {
    const std::uintptr_t page = page_size();
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + n) & ~(page - 1);
    if (first < last && zero_pages_in_memory(first, last)) {
      wipe(p, first - begin);
      wipe(reinterpret_cast<void*>(last), begin + n - last);
      return;
    }
  }
  wipe(p, n);
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  const std::size_t n = usable_size(p);
  if (const free_observer f = observer.load(std::memory_order_relaxed)) f(p, n);
  overwrite(p, n);
  std::free(p);
}

}  // namespace

free_observer set_free_observer(free_observer f) { return observer.exchange(f); }

}  // namespace mem

// The replaceable global allocation functions. The plain, array and sized forms all end in the
// same two functions; the nothrow forms give null where the others end the process.

void* operator new(std::size_t n) {
  if (void* p = mem::allocate(n)) return p;
  mem::out_of_memory();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return mem::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return mem::allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = mem::allocate_aligned(n, a)) return p;
  mem::out_of_memory();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return mem::allocate_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return mem::allocate_aligned(n, a);
}

void operator delete(void* p) noexcept { mem::release(p); }
void operator delete[](void* p) noexcept { mem::release(p); }
void operator delete(void* p, std::size_t) noexcept { mem::release(p); }
void operator delete[](void* p, std::size_t) noexcept { mem::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mem::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mem::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { mem::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mem::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mem::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mem::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { mem::release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  mem::release(p);
}
