#include "resolve.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoder.h"
#include "encoder.h"
#include "scripted_client_for_test.h"

namespace resolver {
namespace {

// A reply views the texts of its references, so references that may die with the call must not
// compile: a temporary range of views, or a braced list of them (views of temporary strings).
template <class Refs>
concept resolves = requires(op::client& client, Refs&& refs) {
  // The expression is well-formed only when the call picks the span overload; choosing a deleted
  // overload makes it ill-formed, so the concept is false.
  resolve(op::context::background(), client, 1, std::forward<Refs>(refs));
};
template <class Text>
concept resolves_a_braced_list = requires(op::client& client, Text&& text) {
  // A braced list of texts must never resolve, whether each text is an owning string or a view;
  // the last two asserts check both.
  resolve(op::context::background(), client, 1, {{std::forward<Text>(text)}});
};
// References to a vector and spans outlive the call; a span is a borrowed range, so temporary_refs
// rejects it and the span overload is chosen.
static_assert(resolves<std::vector<std::string_view>&>);
static_assert(resolves<const std::vector<std::string_view>&>);
static_assert(resolves<std::span<const std::string_view>>);
static_assert(resolves<std::span<std::string_view>>);
// Prvalue vectors, arrays and initializer_lists convert to a span of const views but are not
// borrowed ranges, so temporary_refs matches them and the deleted template is chosen.
static_assert(!resolves<std::vector<std::string_view>>);
static_assert(!resolves<const std::vector<std::string_view>>);
static_assert(!resolves<std::array<std::string_view, 1>>);
static_assert(!resolves<std::initializer_list<std::string_view>>);
static_assert(!resolves_a_braced_list<std::string>);
static_assert(!resolves_a_braced_list<std::string_view>);

using strings = std::vector<std::string>;

// An entry with content and no error; of the content, the expected lines show only the first
// field, so "i" and "v" never appear in a reply.
op::resolve_entry secret(std::string s) { return {op::secret_content{std::move(s), "i", "v"}, {}}; }
// An entry with no content and an error whose type is `type` and whose second field is empty.
op::resolve_entry failed(std::string type) {
  return {{}, op::reference_error{std::move(type), {}}};
}

// The written reply for `refs` when the client answers with `answer`.
std::string reply_line(scripted_client& client, const strings& refs) {
  // `refs` owns the texts and lives until the encoding is done, as the reply's views require.
  const std::vector<std::string_view> views(refs.begin(), refs.end());
  // Every expected line in this file starts with id 7 because of this call.
  const reply r = resolve(op::context::background(), client, 7, views);
  std::string out;
  encode(r, &out);
  return out;
}

// The lambda copies the map and returns all of its entries whatever references were sent, so a
// test can answer keys the request never held.
scripted_client answering(std::map<std::string, op::resolve_entry> entries) {
  return scripted_client(
      [entries](const op::context&,
                std::span<const std::string_view>) -> op::result<op::resolve_all_answer> {
        op::resolve_all_answer a;
        for (const auto& [k, v] : entries) a.entries.emplace(k, v);
        return a;
      });
}

TEST(resolve_screening, accepts_op_references_of_five_to_512_bytes) {
  const std::string max = "op://" + std::string(kMaxReferenceBytes - 5, 'm');
  const struct {
    std::string ref;
    bool accepted;
  } cases[] = {
      {"op:/", false},    {"op://", true},        {"op://v/i/f", true},  {max, true},
      {max + "m", false}, {"OP://v/i/f", false},  {"Op://v/i/f", false}, {" op://v/i/f", false},
      {"", false},        {"xop://v/i/f", false}, {"op:\\/\\/v", false},
  };
  for (const auto& c : cases) {
    scripted_client client;
    const std::string line = reply_line(client, {c.ref});
    // An accepted text gives exactly one call carrying it unchanged. A rejected one gives no call
    // and shows in errors as "parsing".
    EXPECT_EQ(client.calls.size(), c.accepted ? 1u : 0u) << c.ref;
    if (c.accepted) {
      EXPECT_EQ(client.calls[0], strings{c.ref});
    } else {
      EXPECT_NE(line.find("\":\"parsing\""), std::string::npos) << c.ref;
    }
  }
}

TEST(resolve_screening, measures_the_decoded_text) {
  // 512 bytes once escapes are resolved; 514 once an invalid byte becomes U+FFFD.
  const std::string body(kMaxReferenceBytes - 5 - 2, 'e');
  for (const auto& [json, accepted] :
       std::vector<std::pair<std::string, bool>>{{"op:\\/\\/" + body + "ab", true},
                                                 {"op://" + body + "a\xFF", false},
                                                 {"op://" + body.substr(1) + "\xFF", true}}) {
    const std::string line = "{\"refs\":[\"" + json + "\"]}";
    request req;
    ASSERT_TRUE(decode(line, &req));
    scripted_client client;
    // req.refs is an lvalue, so the span overload is chosen. The reply is dropped, and only the
    // recorded calls matter here.
    resolve(op::context::background(), client, 1, req.refs);
    EXPECT_EQ(client.calls.size(), accepted ? 1u : 0u) << req.refs[0].size();
  }
}

// Three rejected texts come first and do not count toward the cap. Of the 101 good ones, indices 0
// to 99 fill the hundred acceptances and index 100 is rejected as "parsing".
TEST(resolve_screening, accepts_at_most_one_hundred_not_counting_rejected_ones) {
  strings refs = {"bad1", "bad2", "bad3"};
  for (int i = 0; i < 101; ++i) refs.push_back("op://v/i/" + std::to_string(i));
  scripted_client client;
  const std::string line = reply_line(client, refs);
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0], strings(refs.begin() + 3, refs.begin() + 103));
  EXPECT_NE(line.find("\"op://v/i/100\":\"parsing\""), std::string::npos);
  EXPECT_EQ(line.find("\"op://v/i/99\":\"parsing\""), std::string::npos);
}

TEST(resolve_screening, duplicates_go_to_the_library_each_in_its_place) {
  scripted_client client = answering({{"op://a", secret("A")}});
  EXPECT_EQ(reply_line(client, {"op://a", "x", "op://a", "x"}),
            "{\"id\":7,\"values\":{\"op://a\":\"A\"},\"errors\":{\"x\":\"parsing\"}}\n");
  EXPECT_EQ(client.calls[0], (strings{"op://a", "op://a"}));
}

TEST(resolve_screening, a_text_accepted_and_later_rejected_keeps_both_answers) {
  strings refs;
  for (int i = 0; i < 100; ++i) refs.push_back("op://v/" + std::to_string(i));
  refs.push_back("op://v/0");  // the 101st acceptance: rejected
  refs.push_back("op://v/1");
  scripted_client client =
      answering({{"op://v/0", secret("S")}, {"op://v/1", failed("itemNotFound")}});
  const std::string line = reply_line(client, refs);
  EXPECT_EQ(line,
            "{\"id\":7,\"values\":{\"op://v/0\":\"S\"},"
            "\"errors\":{\"op://v/0\":\"parsing\",\"op://v/1\":\"itemNotFound\"}}\n");
}

TEST(resolve_answer, takes_each_entry_once_by_its_parts) {
  const struct {
    const char* name;
    std::map<std::string, op::resolve_entry> entries;
    std::string line;
  } cases[] = {
      {"secret and error",
       {{"op://r1", secret("S")}, {"op://r2", failed("fieldNotFound")}},
       "{\"id\":7,\"values\":{\"op://r1\":\"S\"},"
       "\"errors\":{\"op://r2\":\"fieldNotFound\",\"x\":\"parsing\"}}\n"},
      {"both parts give the value only",
       {{"op://r1", {op::secret_content{"S", "", ""}, op::reference_error{"other", "m"}}}},
       "{\"id\":7,\"values\":{\"op://r1\":\"S\"},\"errors\":{\"x\":\"parsing\"}}\n"},
      {"neither part gives nothing",
       {{"op://r1", {}}},
       "{\"id\":7,\"errors\":{\"x\":\"parsing\"}}\n"},
      {"empty secret",
       {{"op://r1", secret("")}},
       "{\"id\":7,\"values\":{\"op://r1\":\"\"},\"errors\":{\"x\":\"parsing\"}}\n"},
      {"unknown and empty types pass unchanged",
       {{"op://r1", failed("brandNewType")}, {"op://r2", failed("")}},
       "{\"id\":7,\"errors\":{\"op://r1\":\"brandNewType\",\"op://r2\":\"\",\"x\":\"parsing\"}}\n"},
      {"empty answer", {}, "{\"id\":7,\"errors\":{\"x\":\"parsing\"}}\n"},
      {"keys the request never sent",
       {{"op://other", secret("<&>")}},
       "{\"id\":7,\"values\":{\"op://"
       "other\":\"\\u003c\\u0026\\u003e\"},\"errors\":{\"x\":\"parsing\"}}\n"},
      {"a library error replaces parsing",
       {{"x", failed("other")}},
       "{\"id\":7,\"errors\":{\"x\":\"other\"}}\n"},
  };
  for (const auto& c : cases) {
    scripted_client client = answering(c.entries);
    EXPECT_EQ(reply_line(client, {"op://r1", "op://r2", "x"}), c.line) << c.name;
  }
}

// "network is unreachable" is classified as "offline". The screening error stays beside the
// failure, and no values are written.
TEST(resolve_answer, a_failed_call_gives_its_failure_beside_screening_errors_and_no_values) {
  scripted_client client(
      [](const op::context&,
         std::span<const std::string_view>) -> op::result<op::resolve_all_answer> {
        return op::error("network is unreachable");
      });
  EXPECT_EQ(reply_line(client, {"op://r1", "x"}),
            "{\"id\":7,\"errors\":{\"x\":\"parsing\"},"
            "\"error\":{\"code\":\"offline\",\"message\":\"network is unreachable\"}}\n");
}

// With no references only the id is written. With only rejected ones each gets "parsing". The
// client is never called in either case.
TEST(resolve_answer, nothing_accepted_means_no_call) {
  scripted_client client;
  EXPECT_EQ(reply_line(client, {}), "{\"id\":7}\n");
  EXPECT_EQ(reply_line(client, {"x", ""}),
            "{\"id\":7,\"errors\":{\"\":\"parsing\",\"x\":\"parsing\"}}\n");
  EXPECT_TRUE(client.calls.empty());
}

// The test runs once with a successful call and once with a failing one. Each call must see a live
// context whose deadline is 30 seconds after a time taken before the call, and that context must
// read as canceled after resolve returns.
TEST(resolve_deadline, each_call_gets_a_fresh_thirty_seconds_released_on_every_way_out) {
  for (bool fails : {false, true}) {
    scripted_client client(
        [fails](const op::context&,
                std::span<const std::string_view>) -> op::result<op::resolve_all_answer> {
          if (fails) return op::error("x");
          return op::resolve_all_answer{};
        });
    const auto before = op::clock::now();
    reply_line(client, {"op://a"});
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_TRUE(client.live_during_call[0]);
    ASSERT_TRUE(client.deadlines[0].has_value());
    // The one-second window allows for the time that passes between `before` and the moment the
    // deadline is set.
    EXPECT_GE(*client.deadlines[0] - before, std::chrono::seconds(30));
    EXPECT_LT(*client.deadlines[0] - before, std::chrono::seconds(31));
    ASSERT_TRUE(client.contexts[0].err().has_value());
    EXPECT_EQ(client.contexts[0].err()->kind(), op::error_kind::canceled);
  }
}

}  // namespace
}  // namespace resolver
