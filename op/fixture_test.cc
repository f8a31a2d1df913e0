#include "op/fixture.h"

#include <gtest/gtest.h>

#include <string>

#include "freed_watch_for_test.h"
#include "op/tokens_for_test.h"

namespace op {
namespace {

using testing_tokens::kServiceAccountJson;
using testing_tokens::nested_arrays;

TEST(fixture, token_round_trips_every_tail_length) {
  EXPECT_EQ(fixture_token("{}"), "ops_e30");
  for (const std::string json :
       {R"({"latency_ms":7})", R"({"latency_ms":17})", R"({"latency_ms":117})"}) {
    const std::optional<fixture> f = parse_fixture_token(fixture_token(json));
    ASSERT_TRUE(f.has_value()) << json;
    EXPECT_GT(f->latency.count(), 0);
  }
  ASSERT_TRUE(parse_fixture_token("ops_e30").has_value());
  EXPECT_TRUE(parse_fixture_token("ops_e30").value().secrets.empty());
}

TEST(fixture, padding_is_optional_but_must_be_right) {
  // base64url of {"latency_ms":1} is eyJsYXRlbmN5X21zIjoxfQ with two '=' of padding.
  EXPECT_TRUE(parse_fixture_token("ops_eyJsYXRlbmN5X21zIjoxfQ").has_value());
  EXPECT_TRUE(parse_fixture_token("ops_eyJsYXRlbmN5X21zIjoxfQ==").has_value());
  EXPECT_FALSE(parse_fixture_token("ops_eyJsYXRlbmN5X21zIjoxfQ=").has_value());
  EXPECT_FALSE(parse_fixture_token("ops_eyJsYXRlbmN5X21zIjoxfQ===").has_value());
  EXPECT_TRUE(parse_fixture_token("ops_e30=").has_value());
  EXPECT_FALSE(parse_fixture_token("ops_e30==").has_value());
  EXPECT_TRUE(parse_fixture_token("ops_eyB9").has_value());
  EXPECT_FALSE(parse_fixture_token("ops_eyB9=").has_value());  // "{ }" needs none
  EXPECT_FALSE(parse_fixture_token("ops_e=30").has_value());
}

TEST(fixture, reads_every_member) {
  const std::optional<fixture> f = parse_fixture_token(fixture_token(R"({
    "secrets": {"op://v/i/f": "s3cr\u00e9t"},
    "errors": {"op://v/e/f": "fieldNotFound"},
    "failures": {"op://v/x/f": {"name": "N", "message": "M"}, "op://v/y/f": "plain"},
    "init_failure": "init",
    "load_failure": "load",
    "latency_ms": 250
  })"));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->secrets.at("op://v/i/f"), "s3cr\xc3\xa9t");
  EXPECT_EQ(f->errors.at("op://v/e/f"), "fieldNotFound");
  EXPECT_EQ(f->failures.at("op://v/x/f"), R"({"message":"M","name":"N"})");
  EXPECT_EQ(f->failures.at("op://v/y/f"), "plain");
  EXPECT_EQ(f->init_failure, "init");
  EXPECT_EQ(f->load_failure, "load");
  EXPECT_EQ(f->latency.count(), 250);
}

TEST(fixture, rejects_tokens_that_carry_no_fixture) {
  const std::string rejected[] = {
      "",
      "e30",
      "OPS_e30",
      "ops_",
      // Each of these would read as an empty object to a decoder that skipped what it cannot
      // decode: a dangling sextet after "{ }", characters out of the url alphabet.
      "ops_eyB9e",
      "ops_e3+0",
      "ops_e3/0",
      "ops_e 30",
      fixture_token("not json"),
      fixture_token("[]"),
      fixture_token("\"text\""),
      fixture_token("{} trailing"),
      // A fixture, then a NUL byte and more: the whole decoded text must be the fixture.
      "ops_eyJzZWNyZXRzIjp7Im9wOi8vYSI6IkEifX0AanVuaw",
      fixture_token(std::string("{}\0", 3)),
      fixture_token(R"({"secrets": []})"),
      fixture_token(R"({"secrets": {"r": 5}})"),
      fixture_token(R"({"errors": {"r": null}})"),
      fixture_token(R"({"failures": {"r": 3}})"),
      fixture_token(R"({"failures": "r"})"),
      fixture_token(R"({"init_failure": 3})"),
      fixture_token(R"({"load_failure": {"message": "m"}})"),
      fixture_token(R"({"latency_ms": -1})"),
      fixture_token(R"({"latency_ms": 1.5})"),
      fixture_token(R"({"latency_ms": "5"})"),
      fixture_token(std::string(100000, '[')),
      fixture_token("{\"secrets\": {\"r\": \"\xff\"}}"),
      // Only the fixture's own members, spelled exactly.
      fixture_token(R"({"something_new": [1, 2]})"),
      fixture_token(R"({"secrets": {}, "Errors": {}})"),
      fixture_token(kServiceAccountJson),
      fixture_token(R"({"secrets": {"op://v/i/f": "s"}, "email": "a@example.com"})"),
  };
  for (const std::string& token : rejected) {
    EXPECT_FALSE(parse_fixture_token(token).has_value()) << token;
  }
}

TEST(fixture, nesting_is_bounded_at_64_levels) {
  // The outermost object is level 1, the failure object level 2.
  const std::optional<fixture> deepest =
      parse_fixture_token(fixture_token(R"({"init_failure": {"a": )" + nested_arrays(62) + "}}"));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(deepest->init_failure, R"({"a":)" + nested_arrays(62) + "}");

  const std::string too_deep[] = {
      R"({"init_failure": {"a": )" + nested_arrays(63) + "}}",
      R"({"init_failure": {"a": )" + nested_arrays(100000) + "}}",
      R"({"failures": {"op://v/i/f": {"a": )" + nested_arrays(100000) + "}}}",
      R"({"something_new": )" + nested_arrays(100000) + "}",
  };
  for (const std::string& json : too_deep) {
    EXPECT_FALSE(parse_fixture_token(fixture_token(json)).has_value()) << json.substr(0, 40);
  }
}

TEST(fixture, the_decoded_text_is_overwritten_before_it_is_freed) {
  // Spans JSON syntax, so only the decoded text holds it, not the values read from it.
  const std::string needle = R"("secretKey": "A3-ABCDEF)";
  const std::string real = fixture_token(kServiceAccountJson);
  // Bad base64url only in its last character: all the text before it has been decoded.
  const std::string cut_short = real.substr(0, real.size() - 1) + "!";
  mem::testing_freed::freed_watch watch(needle);
  EXPECT_FALSE(parse_fixture_token(real).has_value());
  EXPECT_FALSE(parse_fixture_token(cut_short).has_value());
  EXPECT_EQ(watch.hits(), 0);
}

TEST(fixture, huge_latency_is_held_to_a_safe_bound) {
  const std::optional<fixture> f =
      parse_fixture_token(fixture_token(R"({"latency_ms": 18446744073709551615})"));
  ASSERT_TRUE(f.has_value());
  EXPECT_GT(f->latency, std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace op
