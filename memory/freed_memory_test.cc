#include "memory/freed_memory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "memory/freed_watch_for_test.h"

namespace mem {
namespace {

using testing_freed::freed_watch;

// Set by the build: AddressSanitizer answers a huge request itself.
constexpr bool kAddressSanitizer = RESOLVER_SANITIZED;

const std::string kNeedle = "needle-3f9c1b7e-needle";

struct alignas(64) over_aligned {
  char bytes[64];
};

// Every form of delete goes through the observer, which sees the block's bytes before they
// are overwritten.
TEST(freed_memory, every_form_of_delete_passes_the_block_to_the_observer) {
  const std::string doubled = kNeedle + kNeedle;  // long: on the heap
  freed_watch watch(kNeedle);
  {
    auto* s = new std::string(doubled);
    delete s;
  }
  {
    char* a = new char[kNeedle.size()];
    kNeedle.copy(a, kNeedle.size());
    delete[] a;
  }
  { std::vector<char> v(kNeedle.begin(), kNeedle.end()); }
  {
    auto* o = new over_aligned;
    kNeedle.copy(o->bytes, kNeedle.size());
    delete o;
  }
  {
    void* p = ::operator new(kNeedle.size(), std::nothrow);
    ASSERT_NE(p, nullptr);
    kNeedle.copy(static_cast<char*>(p), kNeedle.size());
    ::operator delete(p, std::nothrow);
  }
  EXPECT_EQ(watch.hits(), 5);
}

TEST(freed_memory, the_nothrow_forms_give_null_when_memory_runs_out) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reports huge allocations itself";
  const std::size_t huge = static_cast<std::size_t>(-1) / 2;
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
}

TEST(freed_memory, running_out_of_memory_ends_the_process_at_once_and_silently) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reports huge allocations itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::size_t huge = static_cast<std::size_t>(-1) / 4;
#if defined(__APPLE__)
  const char* const kStderr = "";  // macOS's malloc reports the failure itself
#else
  const char* const kStderr = "^$";
#endif
  EXPECT_EXIT({ static_cast<void>(::operator new(huge)); }, testing::KilledBySignal(SIGABRT),
              kStderr);
}

}  // namespace
}  // namespace mem
