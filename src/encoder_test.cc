/*
 * Checks the exact bytes of JSON strings and answer lines against the encoding rules. A table of
 * escape cases runs through append_json_string; the other tests encode handshake answers and
 * replies and compare whole lines, including the trailing line feed. They cover member order,
 * empty members being left out, key sorting, empty views that hold no storage, and appending after
 * existing text.
 */
#include "encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace resolver {
namespace {

// Encodes `text` into a fresh string, so each expected value is the quoted JSON form alone.
std::string json(std::string_view text) {
  std::string out;
  append_json_string(text, &out);
  return out;
}

struct escape_case {
  std::string text;
  std::string written;
};

class string_writing : public testing::TestWithParam<escape_case> {};

TEST_P(string_writing, escapes_exactly) { EXPECT_EQ(json(GetParam().text), GetParam().written); }

INSTANTIATE_TEST_SUITE_P(
    escapes, string_writing,
    testing::Values(escape_case{"", R"("")"},
                    escape_case{"op://vault/item/field", R"("op://vault/item/field")"},
                    escape_case{"\"\\", R"("\"\\")"}, escape_case{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                    escape_case{std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
                    escape_case{"<a>&b", R"("\u003ca\u003e\u0026b")"},
                    escape_case{"/'\x7F", "\"/'\x7F\""},
                    escape_case{"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
                    escape_case{"\xE2\x80\xA6\xEF\xBF\xBD\xF0\x9F\x98\x80",
                                "\"\xE2\x80\xA6\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
                    escape_case{"\xFF", R"("\ufffd")"},
                    escape_case{"a\xE2\x82z",
                                R"("a\ufffd\ufffdz")"},  // truncated: one escape per byte
                    escape_case{"\xC0\xAF", R"("\ufffd\ufffd")"},
                    escape_case{"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
                    escape_case{"\xE2\x80", R"("\ufffd\ufffd")"},
                    escape_case{"0123456789abcdef<0123456789abcdef",
                                R"("0123456789abcdef\u003c0123456789abcdef")"}));

TEST(handshake_answer_writing, ready_and_error_lines) {
  std::string out;
  encode(handshake_answer{}, &out);
  EXPECT_EQ(out, "{\"ready\":true}\n");
  out.clear();
  encode(handshake_answer{failure{"bad_token", "M<"}}, &out);
  EXPECT_EQ(out, "{\"error\":{\"code\":\"bad_token\",\"message\":\"M\\u003c\"}}\n");
}

// An empty map or an absent error leaves its member out entirely. Keys come out sorted even though
// they were put in the opposite order.
TEST(reply_writing, writes_fields_in_order_and_leaves_out_empty_ones) {
  std::string out;
  reply bare;
  bare.id = -12;
  encode(bare, &out);
  EXPECT_EQ(out, "{\"id\":-12}\n");

  reply full;
  full.id = 7;
  full.values.put("op://v/a", "S");
  full.errors.put("x", "parsing");
  full.errors.put("op://v/b", "fieldNotFound");
  full.error = failure{"timeout", "1Password didn't answer in 30 seconds."};
  out.clear();
  encode(full, &out);
  EXPECT_EQ(
      out,
      "{\"id\":7,\"values\":{\"op://v/a\":\"S\"},"
      "\"errors\":{\"op://v/b\":\"fieldNotFound\",\"x\":\"parsing\"},"
      "\"error\":{\"code\":\"timeout\",\"message\":\"1Password didn't answer in 30 seconds.\"}}\n");
}

// INT64_MIN is the longest id text, 20 characters, which fits the 24 bytes the encoder sets aside
// for the digits. Keys are ordered by unsigned bytes, with the empty key first and a prefix before
// its extensions, so the bytes 0x7F and 0xC3 sort after ASCII letters.
TEST(reply_writing, sorts_keys_by_unsigned_bytes_prefix_first) {
  reply r;
  r.id = INT64_MIN;
  for (const char* k : {"\xC3\xA9", "b", "", "ab", "a", "B", "\x7F"}) r.errors.put(k, "parsing");
  std::string out;
  encode(r, &out);
  EXPECT_EQ(out,
            "{\"id\":-9223372036854775808,\"errors\":{\"\":\"parsing\",\"B\":\"parsing\","
            "\"a\":\"parsing\",\"ab\":\"parsing\",\"b\":\"parsing\",\"\x7F\":\"parsing\","
            "\"\xC3\xA9\":\"parsing\"}}\n");
}

// Default-constructed views may hold a null pointer; sink::put returns early on empty input, so
// nothing is copied from it.
TEST(reply_writing, empty_texts_without_storage_are_written) {
  reply r;
  r.errors.put(std::string_view(), "parsing");
  r.values.put("op://v", std::string_view());
  std::string out;
  encode(r, &out);
  EXPECT_EQ(out, "{\"id\":0,\"values\":{\"op://v\":\"\"},\"errors\":{\"\":\"parsing\"}}\n");
}

// The sink starts writing at the string's existing size, so earlier content is kept.
TEST(reply_writing, appends_to_what_is_there) {
  std::string out = "x";
  encode(reply{}, &out);
  EXPECT_EQ(out, "x{\"id\":0}\n");
}

}  // namespace
}  // namespace resolver
