// What happens to memory the program frees.
//
// An executable that links the freed_memory object library (the program does, but for its
// sanitizer builds) has its global operator new and delete replaced (freed_memory.cc): every
// block that is freed through operator delete is overwritten with zeros first, so that no token or
// secret outlives the object that held it in memory the allocator hands out again. Of a block of
// 256 KiB or more, only the pages that are in memory are overwritten: the others were never
// written (a reservation mostly unused), or the system has moved them out to swap. An allocation
// that fails ends the process at once by SIGABRT, writing nothing: the program has no way to
// answer without memory, and no error path of its own may print.
#pragma once

#include <cstddef>

namespace mem {

// Called with each block just before it is overwritten and freed, its whole usable size
// included. For tests; none is set in the program. Must not allocate.
using free_observer = void (*)(const void* block, std::size_t size);

// Sets the observer (null for none) and returns the one it replaces. In the sanitizer builds,
// whose tests keep the sanitizers' allocator, freed_watch_for_test.cc defines this instead: the
// observer is then called from the sanitizers' free hook, with the size that was asked for.
free_observer set_free_observer(free_observer observer);

}  // namespace mem
