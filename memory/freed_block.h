// Overwriting a block that is about to be freed.
#pragma once

#include <cstddef>

namespace mem {

// Overwrites the `n` bytes at `p` with zeros. Of a block of 256 KiB or more, the whole pages that
// are not in memory are left as they are: they were never written (a reservation mostly unused),
// or the system has moved them out to swap, and are not brought in just to be cleared. The whole
// pages in memory and the parts of pages at both ends are overwritten; when the system can't tell
// which pages are in memory, every byte is. Allocates nothing.
void overwrite_freed_block(void* p, std::size_t n) noexcept;

}  // namespace mem
