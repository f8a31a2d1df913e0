// Checks shared by the fuzz targets. A failed check aborts, which the fuzzer reports as a crash
// and saves with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utf8_reference_for_test.h"

namespace resolver::fuzz {

inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

using utf8_reference::repaired;
using utf8_reference::utf8_length;
using utf8_reference::valid_utf8;

}  // namespace resolver::fuzz
