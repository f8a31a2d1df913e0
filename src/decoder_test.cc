/*
 * Tests the request and hello overloads of `decode`. A compile-time check makes sure a temporary
 * string cannot be passed as a request's line. Parameterized tables then give a line, the expected
 * verdict and the expected fields. Further tests cover escapes and UTF-8 repair, check that plain
 * references point into the line, probe the nesting limit (including on a small-stack thread) and
 * watch freed memory for copies of a token. Each case decodes into a freshly built record, as the
 * header requires, and compares fields only after a success, because a failed decode leaves the
 * record unspecified.
 */
#include "decoder.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "freed_watch_for_test.h"
#include "memory/wipe.h"

namespace resolver {
namespace {

// A request views its line, so a line that dies with the call must not compile.
template <class Line>
concept decodes_a_request = requires(Line&& line, request* out) {
  // The concept holds exactly when this call is well-formed, so it can test overload resolution
  // without running anything.
  decode(std::forward<Line>(line), out);
};
// An lvalue string cannot bind to `const basic_string&&`, and a `const char*` is not a
// `basic_string`, so deduction fails for the deleted template. All three therefore reach the
// `string_view` overload.
static_assert(decodes_a_request<const std::string&>);
static_assert(decodes_a_request<std::string_view>);
static_assert(decodes_a_request<const char*>);
// An rvalue string, const or not, binds directly to the deleted template. That beats the
// user-defined conversion to `string_view`, so the call is ill-formed and the concept is false.
static_assert(!decodes_a_request<std::string>);
static_assert(!decodes_a_request<const std::string>);

using refs_t = std::vector<std::string>;

// Copies each view into an owned string so the result compares with `refs_t` and gtest can print
// both sides.
std::vector<std::string> texts(const request& r) { return {r.refs.begin(), r.refs.end()}; }

// The defaults, id 0 and no references, are what a fresh record holds, so they are also what a
// line without those keys must leave.
struct request_case {
  std::string line;
  bool ok;
  std::int64_t id = 0;
  refs_t refs = {};
};

// gtest prints a parameter with this on failure. `substr` with a count past the end simply takes
// the whole line.
void PrintTo(const request_case& c, std::ostream* os) { *os << c.line.substr(0, 80); }

class request_decoding : public testing::TestWithParam<request_case> {};

TEST_P(request_decoding, decodes_or_fails_as_a_whole) {
  const request_case& c = GetParam();
  request r;
  // The verdict is asserted first, and the fields are read only on success, since a failed decode
  // leaves the record unspecified.
  ASSERT_EQ(decode(c.line, &r), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(r.id, c.id);
  EXPECT_EQ(texts(r), c.refs);
}

// Only space, tab, CR and LF may surround the value. The last case is built with an explicit
// length of 9 so that its trailing NUL byte is part of the line, which must then be rejected. A
// literal alone would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    syntax, request_decoding,
    testing::Values(
        request_case{R"({"id":3,"refs":["x",""]})", true, 3, {"x", ""}},
        request_case{" \t\r{\"id\":1}\r\n ", true, 1}, request_case{"{}", true},
        request_case{"null", true}, request_case{" null ", true}, request_case{"", false},
        request_case{"   ", false}, request_case{"\r", false},
        request_case{"\f{}", false},  // form feed is not white space
        request_case{"\v{}", false}, request_case{"\xEF\xBB\xBF{}", false},  // byte-order mark
        request_case{"\xC2\xA0{}", false},                                   // no-break space
        request_case{R"({"id":7,"refs":[]} x)", false},
        request_case{R"({"id":7,"refs":[],})", false}, request_case{R"({"id":7}{"id":8})", false},
        request_case{R"({"id":7,})", false}, request_case{R"({,"id":7})", false},
        request_case{R"({"id" 7})", false}, request_case{R"({id:7})", false},
        request_case{R"({'id':7})", false}, request_case{R"({"id":7 /* c */})", false},
        request_case{R"({"id":7)", false}, request_case{R"({"id":7]})", false},
        request_case{"[]", false}, request_case{R"("x")", false}, request_case{"1", false},
        request_case{"true", false}, request_case{"false", false}, request_case{"NULL", false},
        request_case{"nul", false}, request_case{"nullnull", false},
        request_case{std::string("{\"id\":1}\0", 9), false}));

// The bounds are exactly the int64 range, and one past either end fails. Only plain integers are
// ids: a fraction, an exponent, a leading zero or a plus sign fails. A repeated id key is read
// again, so the later value wins, even across case. A null value leaves the earlier 3. Keys such
// as "id " or "idd" do not match, so their values are skipped and the id stays 0.
INSTANTIATE_TEST_SUITE_P(
    ids, request_decoding,
    testing::Values(request_case{R"({"id":-12})", true, -12}, request_case{R"({"id":-0})", true, 0},
                    request_case{R"({"id":0})", true, 0},
                    request_case{R"({"id":9223372036854775807})", true, INT64_MAX},
                    request_case{R"({"id":-9223372036854775808})", true, INT64_MIN},
                    request_case{R"({"id":9223372036854775808})", false},
                    request_case{R"({"id":-9223372036854775809})", false},
                    request_case{R"({"id":99999999999999999999999})", false},
                    request_case{R"({"id":1.0})", false}, request_case{R"({"id":1e3})", false},
                    request_case{R"({"id":1E3})", false}, request_case{R"({"id":01})", false},
                    request_case{R"({"id":-})", false}, request_case{R"({"id":+1})", false},
                    request_case{R"({"id":"7"})", false}, request_case{R"({"id":true})", false},
                    request_case{R"({"id":[7]})", false}, request_case{R"({"id":{}})", false},
                    request_case{R"({"id":null})", true, 0},
                    request_case{R"({"id":3,"id":null})", true, 3},
                    request_case{R"({"id":1,"Id":2})", true, 2},
                    request_case{R"({"ID":4})", true, 4}, request_case{R"({"Id":4})", true, 4},
                    request_case{R"({"i\u0064":4})", true, 4},
                    request_case{R"({"id ":4})", true, 0}, request_case{R"({"idd":4})", true, 0},
                    request_case{R"({"token":"ops_x","id":5})", true, 5}));

// `[null]` with no earlier list yields one empty text. U+017F folds to s, written raw or escaped,
// but U+00DF does not, so that key is skipped and no references remain. The escaped slashes decode
// to plain ones.
INSTANTIATE_TEST_SUITE_P(
    refs, request_decoding,
    testing::Values(request_case{R"({"id":2,"refs":null})", true, 2},
                    request_case{R"({"id":2,"refs":[]})", true, 2},
                    request_case{R"({"id":2,"refs":[null]})", true, 2, {""}},
                    request_case{R"({"id":2,"refs":{}})", false},
                    request_case{R"({"id":2,"refs":"x"})", false},
                    request_case{R"({"id":2,"refs":[1]})", false},
                    request_case{R"({"id":2,"refs":[true]})", false},
                    request_case{R"({"id":2,"refs":[["x"]]})", false},
                    request_case{R"({"id":2,"refs":[{}]})", false},
                    request_case{R"({"id":2,"refs":["a",]})", false},
                    request_case{R"({"refs":["a"],"refs":["b","c"]})", true, 0, {"b", "c"}},
                    request_case{R"({"refs":["a","b"],"refs":["c"]})", true, 0, {"c"}},
                    // null in a repeated list keeps the text an earlier list put at that position
                    request_case{
                        R"({"refs":["a","b"],"REFS":[null,"y",null]})", true, 0, {"a", "y", ""}},
                    request_case{R"({"refs":["a"],"refs":null,"refs":[null]})", true, 0, {""}},
                    request_case{"{\"ref\xC5\xBF\":[\"a\"]}", true, 0, {"a"}},  // LONG S
                    request_case{R"({"ref\u017f":["a"]})", true, 0, {"a"}},     // escaped LONG S
                    request_case{"{\"ref\xC3\x9F\":[\"a\"]}", true, 0, {}},     // sharp s is not s
                    request_case{R"({"refs":["op:\/\/v\/i\/f"]})", true, 0, {"op://v/i/f"}}));

// A null element of a repeated `refs` keeps the text of the latest earlier list that reached
// its position, also past the end of the list just before; null and [] forget every text.
INSTANTIATE_TEST_SUITE_P(
    repeated_refs, request_decoding,
    testing::Values(
        request_case{
            R"({"id":1,"refs":["a","b"],"refs":["x"],"refs":[null,null]})", true, 1, {"x", "b"}},
        request_case{R"({"refs":["a","b","c"],"Refs":["x"],"REFS":["y",null,null]})",
                     true,
                     0,
                     {"y", "b", "c"}},
        request_case{"{\"refs\":[\"a\",\"b\"],\"ref\xC5\xBF\":[\"x\"],\"refs\":[null,null]}",
                     true,
                     0,
                     {"x", "b"}},  // LONG S: the same key
        request_case{R"({"refs":["a","b"],"refs":["x",null,null],"refs":[null,null,null]})",
                     true,
                     0,
                     {"x", "b", ""}},
        request_case{R"({"refs":["a\/","b\/"],"refs":["x"],"refs":[null,null]})",
                     true,
                     0,
                     {"x", "b/"}},  // a kept text that decoding changed
        request_case{R"({"refs":["a","b"],"refs":[],"refs":[null]})", true, 0, {""}},
        request_case{R"({"refs":["a","b"],"refs":null,"refs":[null,null]})", true, 0, {"", ""}}));

// An ignored value is still parsed in full. Its numbers are never converted, so a huge exponent
// passes, while malformed numbers, literals, escapes or structure fail the whole line. A byte 0xFF
// is repaired inside a string but rejected where a value should start.
INSTANTIATE_TEST_SUITE_P(
    ignored_values, request_decoding,
    testing::Values(
        request_case{R"({"x":{"a":[1,-2.5e+10,true,false,null,"s",{}]},"id":1})", true, 1},
        request_case{R"({"x":123456789012345678901234567890e999999,"id":1})", true, 1},
        request_case{R"({"x":-0.0E-0,"id":1})", true, 1},
        request_case{R"({"x":[1,],"id":1})", false}, request_case{R"({"x":{"a"},"id":1})", false},
        request_case{R"({"x":{"a":1,},"id":1})", false},
        request_case{R"({"x":[01],"id":1})", false}, request_case{R"({"x":1.,"id":1})", false},
        request_case{R"({"x":.1,"id":1})", false}, request_case{R"({"x":1e,"id":1})", false},
        request_case{R"({"x":NaN,"id":1})", false}, request_case{R"({"x":Infinity,"id":1})", false},
        request_case{R"({"x":True,"id":1})", false}, request_case{R"({"x":"\x","id":1})", false},
        request_case{R"({"x":"\u12G4","id":1})", false},
        request_case{R"({"x":"\u12","id":1})", false},
        request_case{"{\"x\":\"a\tb\",\"id\":1}", false},    // raw control byte in a string
        request_case{"{\"x\":\"\xFF\",\"id\":1}", true, 1},  // repaired, not rejected
        request_case{"{\"x\":\xFF,\"id\":1}", false}));

// One string element and the text it must decode to.
struct string_case {
  std::string json;      // the element as written in the line
  std::string expected;  // the decoded text
};

class string_decoding : public testing::TestWithParam<string_case> {};

TEST_P(string_decoding, resolves_escapes_and_repairs_utf8) {
  // The element goes into `refs` so its decoded text comes back as a view. `line` is local and
  // outlives `r`, as the views require.
  const std::string line = "{\"refs\":[" + GetParam().json + "]}";  // the refs view it
  request r;
  ASSERT_TRUE(decode(line, &r)) << GetParam().json;
  ASSERT_EQ(r.refs.size(), 1u);
  // Converting the view to a string lets gtest print the text on failure.
  EXPECT_EQ(std::string(r.refs[0]), GetParam().expected);
}

// Literals are split wherever a hex escape would otherwise swallow the next letter, as with
// "a\xFF" "b". A malformed sequence is replaced byte by byte. For example, E2 82 is a three-byte
// lead plus one continuation cut short, and it gives two U+FFFD. The encoded surrogate ED A0 80
// gives three, and F4 90 80 80 gives four.
INSTANTIATE_TEST_SUITE_P(
    strings, string_decoding,
    testing::Values(
        string_case{R"("plain text that is longer than eight bytes")",
                    "plain text that is longer than eight bytes"},
        string_case{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        string_case{R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        string_case{R"("a\u0000b")", std::string("a\0b", 3)},
        string_case{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        string_case{R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        string_case{R"("\ud83d")", "\xEF\xBF\xBD"},  // lone high
        string_case{R"("\ude00")", "\xEF\xBF\xBD"},  // lone low
        string_case{R"("\ud83dx")", "\xEF\xBF\xBDx"},
        string_case{R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        string_case{R"("\ud83d\u0041")",
                    "\xEF\xBF\xBD"
                    "A"},
        string_case{"\"\xE2\x80\xA6\xF0\x9F\x98\x80\"", "\xE2\x80\xA6\xF0\x9F\x98\x80"},
        string_case{"\"a\xFF"
                    "b\"",
                    "a\xEF\xBF\xBD"
                    "b"},                                         // stray byte
        string_case{"\"\x80\"", "\xEF\xBF\xBD"},                  // lone continuation
        string_case{"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // truncated: byte by byte
        string_case{"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        string_case{"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        string_case{"\"\xF4\x90\x80\x80\"",
                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
        string_case{"\"\\n\xFF\"", "\n\xEF\xBF\xBD"},
        string_case{"\"abcdefgh\xFFijklmnop\\u0041\"", "abcdefgh\xEF\xBF\xBDijklmnopA"}));

// The pointer-range checks show that an escape-free reference is not copied: its view starts
// inside `line`'s buffer.
TEST(request_decoding_views, plain_references_view_the_line) {
  const std::string line = R"({"refs":["op://a/b/c","op:\/\/a"]})";
  request r;
  ASSERT_TRUE(decode(line, &r));
  ASSERT_EQ(r.refs.size(), 2u);
  EXPECT_GE(r.refs[0].data(), line.data());
  EXPECT_LT(r.refs[0].data(), line.data() + line.size());
  EXPECT_EQ(r.refs[1], "op://a");  // escaped: owned by the record, still valid
}

// The enclosing object is level 1, so the line nests `levels_inside_object + 1` deep. With 9,999
// that is 10,000, the most allowed. With 10,000 it is 10,001.
std::string nested_arrays(int levels_inside_object) {
  return "{\"x\":" + std::string(levels_inside_object, '[') +
         std::string(levels_inside_object, ']') + ",\"id\":9}";
}

TEST(depth, ten_thousand_levels_decode_and_one_more_fails) {
  const std::string deepest = nested_arrays(kMaxDepth - 1);
  request r;
  EXPECT_TRUE(decode(deepest, &r));
  EXPECT_EQ(r.id, 9);
  const std::string too_deep = nested_arrays(kMaxDepth);
  request deeper;
  EXPECT_FALSE(decode(too_deep, &deeper));

  // One `{` plus 9,999 `"k":{` openings gives 10,000 objects, and they are closed by 10,000 `}`.
  std::string objects = "{";
  for (int i = 1; i < kMaxDepth; ++i) objects += "\"k\":{";
  objects += std::string(kMaxDepth, '}');
  request o;
  EXPECT_TRUE(decode(objects, &o));
  // Swapping the first `{` for `{"a":{` adds one more opening, matched by the extra `}`, for
  // 10,001 levels.
  const std::string objects_too_deep = "{\"a\":{" + objects.substr(1) + "}";
  request o2;
  EXPECT_FALSE(decode(objects_too_deep, &o2));
}

// The thread gets only a 256 KiB stack, so decoding the deepest accepted line on it backs the
// header's promise of constant stack use.
TEST(depth, the_deepest_line_needs_only_a_small_stack) {
  static const std::string line = nested_arrays(kMaxDepth - 1);
  static bool decoded = false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // A captureless lambda converts to the function pointer that `pthread_create` needs. That is why
  // `line` and `decoded` are statics rather than captures.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void*) -> void* {
                  request r;
                  decoded = decode(line, &r);
                  return nullptr;
                },
                nullptr),
            0);
  // Joining before `decoded` is read makes the thread's write visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(decoded);
}

// The outer object is level 1. Odd `i` opens an array and even `i` opens an object with a key, and
// the closers run in reverse order so every bracket matches. That makes 10,000 alternating levels.
TEST(depth, mixed_nesting_counts_every_level) {
  std::string line = "{\"x\":";
  for (int i = 1; i < kMaxDepth; ++i) line += (i % 2) ? "[" : "{\"k\":";
  for (int i = kMaxDepth - 1; i >= 1; --i) line += (i % 2) ? "]" : "}";
  line += "}";
  request r;
  EXPECT_TRUE(decode(line, &r));
}

// Texts default to empty, the state of a fresh hello and what null or an absent key leaves.
struct hello_case {
  std::string line;
  bool ok;
  std::string token = {};
  std::string version = {};
};

void PrintTo(const hello_case& c, std::ostream* os) { *os << c.line; }

class hello_decoding : public testing::TestWithParam<hello_case> {};

TEST_P(hello_decoding, decodes_or_fails_as_a_whole) {
  const hello_case& c = GetParam();
  hello h;
  ASSERT_EQ(decode(c.line, &h), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(h.token, c.token);
  EXPECT_EQ(h.version, c.version);
}

// U+212A matches k whether written raw or as an escape in either hex case. A hello skips `id` and
// `refs` without checking their types, so `"refs":5` passes. A null token keeps the earlier
// "ops_a", and a later string replaces it.
INSTANTIATE_TEST_SUITE_P(
    hellos, hello_decoding,
    testing::Values(hello_case{R"({"token":"ops_abc","version":"1.2"})", true, "ops_abc", "1.2"},
                    hello_case{R"({"TOKEN":"ops_a"})", true, "ops_a"},
                    hello_case{R"({"Token":"ops_a"})", true, "ops_a"},
                    hello_case{"{\"to\xE2\x84\xAA"
                               "en\":\"ops_a\"}",
                               true, "ops_a"},  // KELVIN SIGN
                    hello_case{R"({"to\u212Aen":"ops_a"})", true, "ops_a"},
                    hello_case{R"({"to\u212aen":"ops_a"})", true, "ops_a"},
                    hello_case{R"({"ver\u017fion":"v"})", true, "", "v"},
                    hello_case{R"({"token":null,"version":null})", true},
                    hello_case{R"({"token":"ops_a","token":null})", true, "ops_a"},
                    hello_case{R"({"token":"ops_a","token":"ops_b"})", true, "ops_b"},
                    hello_case{R"({"token":"ops_a","version":1})", false},
                    hello_case{R"({"token":1})", false},
                    hello_case{R"({"token":["ops_a"]})", false},
                    hello_case{R"({"token":"ops_a","version":{}})", false},
                    hello_case{R"({"id":"x","refs":5,"token":"ops_a"})", true, "ops_a"},
                    hello_case{R"({"token":"ops\u005fa"})", true, "ops_a"},
                    hello_case{"null", true}, hello_case{"{}", true}, hello_case{"[]", false}));

// Each copy of a token that decoding makes is overwritten before its memory goes back: the
// scratch that escapes are decoded into, when a longer string outgrows it, and a field, when a
// longer repeat outgrows it. What stays in the field's buffer is left to the owner's wipe.
TEST(hello_decoding_memory, no_freed_block_holds_the_token) {
  const std::string escaped = R"("ops_\u0041-decoded-token-0123456789")";
  // The decoded token but its first byte, which an empty token given after it overwrites.
  const std::string needle = "ps_A-decoded-token-0123456789";
  // Each 5,000-byte value is long enough to outgrow the buffer that held the token before, whether
  // that is the scratch or the field, so the old block is released during the decode.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"a longer escaped version",
       "{\"token\":" + escaped + ",\"version\":\"" + std::string(5000, 'v') + "\\u0041\"}"},
      {"a longer escaped token",
       "{\"token\":" + escaped + ",\"token\":\"ops_\\u0042" + std::string(5000, 't') + "\"}"},
      {"a longer escaped key",
       "{\"token\":" + escaped + ",\"\\u0078" + std::string(5000, 'k') + "\":1}"},
      {"shorter tokens after it",
       "{\"token\":" + escaped + R"(,"token":"ops_\u0043","token":"ops_D"})"},
      {"an empty token, then a longer one",
       "{\"token\":" + escaped + R"(,"token":"","token":"ops_)" + std::string(5000, 'u') + "\"}"},
  };
  for (const auto& [what, line] : lines) {
    SCOPED_TRACE(what);
    ASSERT_EQ(line.find(needle), std::string::npos);
    // The watch is created after every line is built, so it sees only blocks freed during decoding
    // and the record's destruction.
    mem::testing_freed::freed_watch watch(needle);
    {
      hello h;
      ASSERT_TRUE(decode(line, &h));
      // Only the token is wiped, over its whole capacity as the header requires. The version and
      // key never contain the needle.
      mem::wipe(&h.token);  // as its owner does
    }
    // This is checked after the block closes, so the hello's own freed buffers are counted too.
    EXPECT_EQ(watch.hits(), 0);
  }
}

}  // namespace
}  // namespace resolver
