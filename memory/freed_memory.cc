/*
 * Replaces the global operator new and delete so that each block freed through delete is shown to
 * an optional observer, then overwritten with zeros, then handed back to the C allocator.
 * Allocation goes through malloc, or posix_memalign for aligned forms. Release asks the allocator
 * for the block's usable size, which can exceed what was asked, so the whole block is covered. The
 * observer lives in an atomic pointer shared by release and set_free_observer. Throwing forms
 * abort when the allocator gives null, while nothrow forms return null.
 */
#include "memory/freed_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

#include "memory/freed_block.h"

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

// A request of zero becomes one byte, so that a null answer from malloc(0) is not taken for
// running out of memory.
void* allocate(std::size_t n) noexcept { return std::malloc(n == 0 ? 1 : n); }

void* allocate_aligned(std::size_t n, std::align_val_t alignment) noexcept {
  // posix_memalign accepts only a power of two that is a multiple of sizeof(void*), so smaller
  // alignments are raised to it: 4 with 8-byte pointers becomes 8.
  const std::size_t a = static_cast<std::size_t>(alignment) < sizeof(void*)
                            ? sizeof(void*)
                            : static_cast<std::size_t>(alignment);
  void* p = nullptr;
  if (::posix_memalign(&p, a, n == 0 ? 1 : n) != 0) return nullptr;
  return p;
}

[[noreturn]] void out_of_memory() noexcept { std::abort(); }

void release(void* p) noexcept {
  if (p == nullptr) return;
  // The usable size, not the size asked for, so slack bytes the object may have written are
  // overwritten too.
  const std::size_t n = usable_size(p);
  if (const free_observer f = observer.load(std::memory_order_relaxed)) f(p, n);
  overwrite_freed_block(p, n);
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

// Size and alignment arguments go unused here, since release gets the size from the allocator.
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
