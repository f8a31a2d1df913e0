/*
 * Checks that an error holds its own kind and, through wrapping, the kinds of errors nested at any
 * depth, while a wrapper keeps the plain kind and its text as given.
 */
#include "op/error.h"

#include <gtest/gtest.h>

namespace op {
namespace {

TEST(error, holds_its_own_kind_only) {
  const error e("slow down", error_kind::rate_limited);
  EXPECT_EQ(e.text(), "slow down");
  EXPECT_TRUE(e.holds(error_kind::rate_limited));
  EXPECT_FALSE(e.holds(error_kind::canceled));
  EXPECT_FALSE(error("plain").holds(error_kind::rate_limited));
}

// canceled sits two levels down, inside the middle wrapper, so finding it needs the search to
// recurse past the direct children.
TEST(error, holds_searches_every_wrapped_error_at_any_depth) {
  const error deep = error::wrapping(
      "outer",
      {error("first"), error::wrapping("middle", {error("a"), error("b", error_kind::canceled)}),
       error("last", error_kind::rate_limited)});
  EXPECT_TRUE(deep.holds(error_kind::canceled));
  EXPECT_TRUE(deep.holds(error_kind::rate_limited));
  EXPECT_FALSE(deep.holds(error_kind::deadline_exceeded));

  EXPECT_EQ(deep.text(), "outer");
  EXPECT_EQ(deep.kind(), error_kind::plain);
  ASSERT_EQ(deep.wrapped().size(), 3u);
  EXPECT_EQ(deep.wrapped()[1].text(), "middle");
  EXPECT_EQ(deep.wrapped()[1].wrapped()[1].text(), "b");
}

}  // namespace
}  // namespace op
