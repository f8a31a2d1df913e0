/*
 * Tests that wipe reaches bytes hidden past a string's size, and each test expects watch.hits() to
 * be zero once the memory that held the needle's bytes is gone.
 */
#include "op/wipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "freed_watch_for_test.h"

namespace op {
namespace {

using resolver::testing_freed::freed_watch;

TEST(wipe, reaches_the_spare_capacity_of_a_heap_buffer) {
  const std::string needle(100, 'n');
  freed_watch watch(needle);
  {
    std::string s(200, 'n');
    // Shrinking the size to 3 leaves 197 'n' bytes in the spare capacity, and only a wipe of the
    // whole capacity reaches them.
    s.resize(3);
    wipe(&s);
    EXPECT_TRUE(s.empty());
  }
  EXPECT_EQ(watch.hits(), 0);
}

TEST(wipe, reaches_the_small_text_held_inside_the_string_object) {
  const std::string needle = "shortneed";  // fits the object's own buffer on every library
  auto s = std::make_unique<std::string>(needle);
  freed_watch watch(needle);
  { wipe_at_scope_end wiper(s.get()); }
  EXPECT_TRUE(s->empty());
  s.reset();
  EXPECT_EQ(watch.hits(), 0);
}

}  // namespace
}  // namespace op
