#include "wipe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "freed_watch_for_test.h"

namespace resolver {
namespace {

// A text cut short leaves its tail past the size: wiping as far as was written reaches it,
// wiping only the size does not (which shows that the watch would see it).
TEST(wipe, reaches_as_far_as_was_written) {
  const std::string secret = "xy-secret-0123456789-abcdef";  // long: on the heap
  const std::string tail = secret.substr(2);                 // past "x" and its end
  for (const auto& [written, hits] :
       {std::pair<std::size_t, int>{secret.size(), 0}, std::pair<std::size_t, int>{1, 1}}) {
    testing_freed::freed_watch watch(tail);
    {
      std::string s = secret;
      const std::size_t capacity = s.capacity();
      s.resize(1);
      wipe(&s, written);
      EXPECT_TRUE(s.empty());
      EXPECT_EQ(s.capacity(), capacity);
    }
    EXPECT_EQ(watch.hits(), hits) << "wiping " << written << " bytes";
  }
}

}  // namespace
}  // namespace resolver
