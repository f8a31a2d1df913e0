#include "op/shallow_json.h"

#include <gtest/gtest.h>

#include <string>

namespace op {
namespace {

// `levels` arrays, each inside the one before, the innermost holding `inner`.
std::string nested_arrays(int levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// `levels` objects, each the member "a" of the one before; the innermost is empty.
std::string nested_objects(int levels) {
  std::string out;
  for (int i = 1; i < levels; ++i) out += R"({"a":)";
  return out + "{}" + std::string(levels - 1, '}');
}

TEST(shallow_json, reads_values_nested_up_to_64_levels) {
  for (const std::string& text :
       {nested_arrays(64), nested_arrays(64, "1"), nested_objects(64),
        R"({"a":[)" + nested_objects(62) + R"(,"x"],"b":)" + nested_arrays(63) + "}",
        std::string("\"text\""), std::string(" 7 ")}) {
    const std::optional<nlohmann::json> j = parse_shallow_json(text);
    ASSERT_TRUE(j.has_value()) << text;
    EXPECT_EQ(j->dump(), nlohmann::json::parse(text).dump());
  }
}

TEST(shallow_json, rejects_deeper_values_and_what_is_not_one_value) {
  for (const std::string& text : {
           nested_arrays(65),
           nested_arrays(65, "1"),
           nested_objects(65),
           // Too deep in one member, fine before and after it.
           R"({"a":1,"deep":)" + nested_arrays(64) + R"(,"b":2})",
           "[1," + nested_arrays(64) + ",2]",
           nested_arrays(100000),
           nested_objects(100000),
           std::string(100000, '['),
           std::string(""),
           std::string("{} {}"),
           std::string("{"),
           std::string("nul"),
           std::string("\"\xff\""),
           // A value, then a NUL byte and more: the whole text is not one value.
           std::string("{}\0junk", 7),
           std::string("{\"a\":1}\0", 8),
           std::string("\0", 1),
       }) {
    EXPECT_FALSE(parse_shallow_json(text).has_value()) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace op
