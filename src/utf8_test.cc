/*
 * Checks utf8_sequence_length against a table of sequences at the edges of the well-formed ranges,
 * and checks that it reads no byte at or past `end`.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace resolver {
namespace {

std::size_t length_of(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return utf8_sequence_length(p, p + s.size());
}

// C2 is the lowest two-byte lead, since C0 and C1 only make overlong forms. After E0 the second
// byte must be at least A0, after ED at most 9F, after F0 at least 90 and after F4 at most 8F. F5
// and above never lead. NUL counts as one byte.
TEST(utf8_sequence_length, follows_the_well_formed_table) {
  const struct {
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"a", 1},
      {std::string(1, '\0'), 1},
      {"\x7F", 1},
      {"\xC2\x80", 2},
      {"\xDF\xBF", 2},
      {"\xC1\xBF", 0},  // overlong
      {"\xC2", 0},
      {"\xC2\x41", 0},
      {"\x80", 0},
      {"\xBF", 0},
      {"\xE0\xA0\x80", 3},
      {"\xE0\x9F\xBF", 0},  // overlong
      {"\xED\x9F\xBF", 3},
      {"\xED\xA0\x80", 0},  // surrogate
      {"\xEF\xBF\xBF", 3},
      {"\xE2\x82", 0},
      {"\xF0\x90\x80\x80", 4},
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xF4\x8F\xBF\xBF", 4},
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xF0\x90\x80", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(length_of(c.bytes), c.length) << testing::PrintToString(c.bytes);
}

TEST(utf8_sequence_length, never_looks_past_the_end) {
  const std::string s = "\xE2\x82\xAC";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // The euro sign cut after two bytes gives 0, because fewer than 3 bytes are available, even
  // though its third byte is valid in memory.
  EXPECT_EQ(utf8_sequence_length(p, p + 2), 0u);
  EXPECT_EQ(utf8_sequence_length(p, p + 3), 3u);
}

}  // namespace
}  // namespace resolver
