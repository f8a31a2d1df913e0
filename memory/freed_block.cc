#include "memory/freed_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "memory/wipe.h"

namespace mem {
namespace {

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

}  // namespace

void overwrite_freed_block(void* p, std::size_t n) noexcept {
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

}  // namespace mem
