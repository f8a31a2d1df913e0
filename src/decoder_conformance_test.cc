// The decoder against the public JSONTestSuite parsing cases, read from disk at run time.
//
// y_ files hold valid JSON, n_ files invalid JSON, i_ files cases where a parser may choose;
// for the last, the table below records this program's choice. Each case is decoded as it is
// (the top-level value of a line) and as the value of an ignored key, `{"x":` + case + `}`,
// both as a request and as a hello.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decoder.h"
#include "records.h"
#include "utf8_reference_for_test.h"

namespace resolver {
namespace {

namespace fs = std::filesystem;

const fs::path kCases = RESOLVER_CONFORMANCE_DIR;

// The names of the case files that begin with `prefix`, sorted.
std::vector<std::string> case_names(std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(kCases, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_case(const std::string& name) {
  std::ifstream in(kCases / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file as it is, and also without its final line feed when it has one: the line that the
// program's reader would hand to the decoder. Both must be judged alike.
std::vector<std::string> forms(const std::string& content) {
  std::vector<std::string> out{content};
  if (content.ends_with('\n')) out.push_back(content.substr(0, content.size() - 1));
  return out;
}

// A clone without the shared folder beside it skips the suite and says so; in CI, which always
// has the folder, a missing suite fails.
class decoder_conformance : public testing::Test {
 protected:
  void SetUp() override {
    if (fs::is_directory(kCases)) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') FAIL() << "the conformance suite is missing: " << kCases;
    GTEST_SKIP() << "the conformance suite is not beside this checkout: " << kCases;
  }
};

std::string wrapped(std::string_view value) { return "{\"x\":" + std::string(value) + "}"; }

// The text between a case's outer brackets when the case is an array: for the i_ cases that is
// their one element.
std::optional<std::string> sole_element(std::string_view content) {
  if (content.size() < 2 || content.front() != '[' || content.back() != ']') return std::nullopt;
  return std::string(content.substr(1, content.size() - 2));
}

bool as_request(std::string_view line) {
  request r;
  return decode(line, &r);
}

bool as_hello(std::string_view line) {
  hello h;
  return decode(line, &h);
}

// Whether the line is accepted both as a request and as a hello; a disagreement fails the test.
bool accepted(std::string_view line) {
  const bool req = as_request(line);
  EXPECT_EQ(req, as_hello(line)) << "request and hello disagree";
  return req;
}

using utf8_reference::valid_utf8;

TEST_F(decoder_conformance, suite_is_present) {
  for (std::string_view prefix : {"y_", "n_", "i_"}) {
    EXPECT_FALSE(case_names(prefix).empty()) << "no " << prefix << " files in " << kCases;
  }
}

// Valid JSON is accepted under an ignored key; at top level only an object or null is, unless
// the object gives a key of the record a value of the wrong kind.
TEST_F(decoder_conformance, accepts_every_valid_case) {
  // Its outermost object has "id":"xxx...", which a request cannot hold.
  const std::string not_a_request = "y_object_long_strings.json";
  for (const std::string& name : case_names("y_")) {
    SCOPED_TRACE(name);
    for (const std::string& line : forms(read_case(name))) {
      EXPECT_TRUE(accepted(wrapped(line))) << "as the value of an ignored key";
      const std::size_t first = line.find_first_not_of(" \t\n\r");
      const bool object_or_null =
          first != std::string::npos && (line[first] == '{' || line[first] == 'n');
      EXPECT_EQ(as_hello(line), object_or_null) << "at top level, as a hello";
      EXPECT_EQ(as_request(line), object_or_null && name != not_a_request)
          << "at top level, as a request";
    }
  }
}

// Every string case, given as a token, decodes to well-formed UTF-8.
TEST_F(decoder_conformance, valid_strings_decode_to_well_formed_text) {
  for (const std::string& name : case_names("y_string_")) {
    SCOPED_TRACE(name);
    const std::string content = read_case(name);
    const std::string line = "{\"token\":" + sole_element(content).value_or(content) + "}";
    hello h;
    ASSERT_TRUE(decode(line, &h));
    EXPECT_TRUE(valid_utf8(h.token));
  }
}

// Invalid JSON is rejected at top level and under an ignored key. The wrapper adds `{"x":` in
// front and `}` behind; no n_ case is a fragment that these complete into valid JSON (an object
// that lacks only its final `}`, or members without their braces), so none is left out.
TEST_F(decoder_conformance, rejects_every_invalid_case) {
  for (const std::string& name : case_names("n_")) {
    SCOPED_TRACE(name);
    for (const std::string& line : forms(read_case(name))) {
      EXPECT_FALSE(as_request(line)) << "at top level, as a request";
      EXPECT_FALSE(as_hello(line)) << "at top level, as a hello";
      EXPECT_FALSE(as_request(wrapped(line))) << "as the value of an ignored key, in a request";
      EXPECT_FALSE(as_hello(wrapped(line))) << "as the value of an ignored key, in a hello";
    }
  }
}

// This program's choice for each implementation-defined case.
struct choice {
  const char* name;
  bool top_level;  // the file as a whole line
  bool wrapped;    // the file as the value of an ignored key
  // For a one-string array: the text its string decodes to, as a reference and as a token.
  std::optional<std::string> text;
};

std::vector<choice> choices() {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  return {
      // Numbers of any size or precision are fine where nothing reads them.
      {"i_number_double_huge_neg_exp.json", false, true, {}},
      {"i_number_huge_exp.json", false, true, {}},
      {"i_number_neg_int_huge_exp.json", false, true, {}},
      {"i_number_pos_double_huge_exp.json", false, true, {}},
      {"i_number_real_neg_overflow.json", false, true, {}},
      {"i_number_real_pos_overflow.json", false, true, {}},
      {"i_number_real_underflow.json", false, true, {}},
      {"i_number_too_big_neg_int.json", false, true, {}},
      {"i_number_too_big_pos_int.json", false, true, {}},
      {"i_number_very_big_negative_int.json", false, true, {}},
      // A surrogate escape that is not the first half of a pair becomes U+FFFD, and an escape
      // after it is read by itself.
      {"i_object_key_lone_2nd_surrogate.json", true, true, {}},
      {"i_string_1st_surrogate_but_2nd_missing.json", false, true, r},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", false, true, r + "\xE1\x88\xB4"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", false, true, r + "\n"},
      {"i_string_incomplete_surrogate_pair.json", false, true, r + "a"},
      {"i_string_incomplete_surrogates_escape_valid.json", false, true, r + r + "\n"},
      {"i_string_invalid_lonely_surrogate.json", false, true, r},
      {"i_string_invalid_surrogate.json", false, true, r + "abc"},
      {"i_string_inverted_surrogates_U+1D11E.json", false, true, r + r},
      {"i_string_lone_second_surrogate.json", false, true, r},
      // Each byte inside a string that does not begin well-formed UTF-8 becomes U+FFFD.
      {"i_string_UTF-8_invalid_sequence.json", false, true, "\xE6\x97\xA5\xD1\x88" + r},
      {"i_string_UTF8_surrogate_U+D800.json", false, true, r + r + r},
      {"i_string_invalid_utf-8.json", false, true, r},
      {"i_string_iso_latin_1.json", false, true, r},
      {"i_string_lone_utf8_continuation_byte.json", false, true, r},
      {"i_string_not_in_unicode_range.json", false, true, r + r + r + r},
      {"i_string_overlong_sequence_2_bytes.json", false, true, r + r},
      {"i_string_overlong_sequence_6_bytes.json", false, true, r + r + r + r + r + r},
      {"i_string_overlong_sequence_6_bytes_null.json", false, true, r + r + r + r + r + r},
      {"i_string_truncated-utf-8.json", false, true, r + r},
      // Input is UTF-8: a byte-order mark or UTF-16 is a syntax error.
      {"i_string_UTF-16LE_with_BOM.json", false, false, {}},
      {"i_string_utf16BE_no_BOM.json", false, false, {}},
      {"i_string_utf16LE_no_BOM.json", false, false, {}},
      {"i_structure_UTF-8_BOM_empty_object.json", false, false, {}},
      // Well within the nesting limit.
      {"i_structure_500_nested_arrays.json", false, true, {}},
  };
}

TEST_F(decoder_conformance, implementation_defined_cases_follow_the_programs_choice) {
  const std::vector<choice> table = choices();
  std::set<std::string> listed;
  for (const choice& c : table) {
    SCOPED_TRACE(c.name);
    listed.insert(c.name);
    const std::string content = read_case(c.name);
    ASSERT_FALSE(content.empty()) << "missing or empty file";
    EXPECT_EQ(accepted(content), c.top_level) << "at top level";
    EXPECT_EQ(accepted(wrapped(content)), c.wrapped) << "as the value of an ignored key";
    const std::optional<std::string> element = sole_element(content);
    if (element) {
      EXPECT_EQ(accepted(wrapped(*element)), c.wrapped) << "its element under an ignored key";
    }
    if (c.text) {
      ASSERT_TRUE(element);
      const std::string line = "{\"refs\":" + content + "}";  // the references view it
      request r;
      ASSERT_TRUE(decode(line, &r));
      ASSERT_EQ(r.refs.size(), 1u);
      EXPECT_EQ(r.refs[0], *c.text) << "as a reference";
      hello h;
      ASSERT_TRUE(decode("{\"token\":" + *element + "}", &h));
      EXPECT_EQ(h.token, *c.text) << "as a token";
    }
  }
  for (const std::string& name : case_names("i_")) {
    EXPECT_TRUE(listed.contains(name)) << name << " has no entry in the table";
  }
}

}  // namespace
}  // namespace resolver
