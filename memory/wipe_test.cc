#include "memory/wipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "memory/freed_watch_for_test.h"

namespace mem {
namespace {

using testing_freed::freed_watch;

constexpr std::string_view kSecret = "xy-secret-0123456789-abcdef";  // long: on the heap

// A text cut short leaves its tail past the size, in the spare capacity. Wiping the whole string,
// or as far as was written, reaches it; wiping only as far as the size does not (which shows that
// the watch would see it).
TEST(wipe, reaches_past_the_size) {
  const std::string tail(kSecret.substr(2));  // past "x" and its end
  const struct {
    const char* name;
    void (*how)(std::string*);
    int hits;
  } cases[] = {
      {"the whole string", [](std::string* s) { wipe(s); }, 0},
      {"as far as was written", [](std::string* s) { wipe(s, kSecret.size()); }, 0},
      {"only as far as the size", [](std::string* s) { wipe(s, s->size()); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freed_watch watch(tail);
    {
      std::string s(kSecret);
      s.resize(1);
      c.how(&s);
      EXPECT_TRUE(s.empty());
    }
    EXPECT_EQ(watch.hits(), c.hits);
  }
}

TEST(wipe, as_far_as_was_written_keeps_the_buffer) {
  std::string s(kSecret);
  const std::size_t capacity = s.capacity();
  s.resize(1);
  wipe(&s, kSecret.size());
  EXPECT_EQ(s.capacity(), capacity);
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
}  // namespace mem
