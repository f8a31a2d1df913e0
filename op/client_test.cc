/*
 * Tests op's client creation and batch resolution only through the public declarations, building
 * each client from a fixture token made by fixture_token. Shared helpers make one-token clients,
 * run resolve_all with a given context, and check error texts. Cases share process-wide state: the
 * core is loaded at most once per process, and every call into the core holds one lock. Deadlines
 * and cancellations come from deadline_scope. freed_watch checks that no freed heap block still
 * holds a token.
 */
#include "op/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "freed_watch_for_test.h"
#include "op/core.h"
#include "op/fixture.h"
#include "op/tokens_for_test.h"

namespace op {
namespace {

using testing_tokens::kServiceAccountJson;
using testing_tokens::nested_arrays;

using mem::testing_freed::freed_watch;
using std::chrono::milliseconds;

// `text` as a JSON string; `text` holds no backslash and no control character.
std::string quoted(const std::string& text) {
  // Only double quotes are escaped, which is enough under the stated precondition; for example,
  // a"b becomes "a\"b" with its surrounding quotes.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The one-element array converts to the span that new_client takes, so the token is the only
// option applied.
result<std::unique_ptr<client>> create(const std::string& token,
                                       const context& ctx = context::background()) {
  const option options[] = {token_option{token}};
  return new_client(ctx, options);
}

// EXPECT rather than ASSERT, because ASSERT cannot return a value from a non-void function. gtest
// evaluates the streamed r.err() only when r is not ok. Callers must check for the null that
// failure returns.
std::unique_ptr<client> must_create(const std::string& fixture_json) {
  result<std::unique_ptr<client>> r = create(fixture_token(fixture_json));
  EXPECT_TRUE(r.ok()) << r.err().text();
  return r.ok() ? std::move(r.value()) : nullptr;
}

// The string_views here point at string literals, so they outlive the call.
result<resolve_all_answer> resolve(client& c, std::vector<std::string_view> refs,
                                   const context& ctx = context::background()) {
  return c.secrets().resolve_all(ctx, refs);
}

// The program sorts failures by these words; a cut-off request must show none of them.
void expect_no_classifying_word(const std::string& text) {
  // Lowercased so that words are found in any case; the cast through unsigned char keeps
  // std::tolower defined for bytes above 127.
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"token", "auth", "network", "connect", "dns"}) {
    EXPECT_EQ(lower.find(word), std::string::npos) << word << " in: " << text;
  }
}

// The token field ends at the value of the last token option, and the integration fields at the
// last integration option.
TEST(client, options_apply_in_order_and_the_last_of_a_kind_wins) {
  config cfg;
  const option options[] = {token_option{"first"}, integration_option{"a", "1"},
                            token_option{"second"}, integration_option{"b", "2"}};
  for (const option& opt : options) EXPECT_FALSE(apply(opt, &cfg).has_value());
  EXPECT_EQ(cfg.service_account_token, "second");
  EXPECT_EQ(cfg.integration_name, "b");
  EXPECT_EQ(cfg.integration_version, "2");

  // Creation follows only the last token. An unreadable token that is later replaced does not
  // fail, and a good token replaced by an unreadable one does.
  const option good_last[] = {token_option{"not a fixture"}, token_option{"ops_e30"}};
  EXPECT_TRUE(new_client(context::background(), good_last).ok());
  const option bad_last[] = {token_option{"ops_e30"}, token_option{"not a fixture"}};
  EXPECT_FALSE(new_client(context::background(), bad_last).ok());
}

// Each case pairs a token with the message expected inside the wrapper. Name matching is
// case-sensitive, so "rateLimitExceeded" stays plain. A non-string message gives an empty text. A
// failure string that is itself JSON text is read as an object. A fixture nested 100000 deep is
// expected to count as no fixture at all.
TEST(client, registration_failures_wrap_an_error_made_from_the_core_text) {
  const std::string no_fixture =
      "the token holds no fixture vault: this build serves fixture vaults only and reaches no "
      "1Password service";
  // A failure text nesting 64 levels is an object of the core; one level more is plain text.
  const std::string deepest_failure = R"({"message":"m","a":)" + nested_arrays(63) + "}";
  const std::string too_deep_failure = R"({"message":"m","a":)" + nested_arrays(64) + "}";
  struct {
    std::string token;
    std::string rest;
    bool rate_limited;
  } const cases[] = {
      {fixture_token(R"({"init_failure": {"name": "VaultSealed", "message": "sealed"}})"), "sealed",
       false},
      {fixture_token(R"({"init_failure": {"name": "RateLimitExceeded", "message": "slow"}})"),
       "slow", true},
      {fixture_token(R"({"init_failure": {"name": "rateLimitExceeded", "message": "slow"}})"),
       "slow", false},
      {fixture_token(R"({"init_failure": {"name": "RateLimitExceeded"}})"), "", true},
      {fixture_token(R"({"init_failure": {"message": 7}})"), "", false},
      {fixture_token(R"({"init_failure": "the core gave up"})"), "the core gave up", false},
      {fixture_token(R"({"init_failure": "{\"name\": \"RateLimitExceeded\"}"})"), "", true},
      {"", no_fixture, false},
      {"ops_", no_fixture, false},
      {"ops_!!", no_fixture, false},
      {fixture_token("[1]"), no_fixture, false},
      {fixture_token(R"({"latency_ms": "soon"})"), no_fixture, false},
      {fixture_token(kServiceAccountJson), no_fixture, false},
      {fixture_token(R"({"init_failure": {"a": )" + nested_arrays(100000) + "}}"), no_fixture,
       false},
      {fixture_token(R"({"init_failure": )" + quoted(deepest_failure) + "}"), "m", false},
      {fixture_token(R"({"init_failure": )" + quoted(too_deep_failure) + "}"), too_deep_failure,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The default context never ends, so each failure here comes from the fixture and not from a
    // deadline.
    const result<std::unique_ptr<client>> r = create(c.token);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().text(), "error initializing client: " + c.rest);
    // The wrapper itself is always plain. Only the single wrapped error carries rate_limited, and
    // holds() is expected to find it through the wrapping.
    EXPECT_EQ(r.err().kind(), error_kind::plain);
    ASSERT_EQ(r.err().wrapped().size(), 1u);
    EXPECT_EQ(r.err().wrapped()[0].text(), c.rest);
    EXPECT_EQ(r.err().wrapped()[0].kind(),
              c.rate_limited ? error_kind::rate_limited : error_kind::plain);
    EXPECT_EQ(r.err().holds(error_kind::rate_limited), c.rate_limited);
  }
}

TEST(client, creation_frees_no_block_that_holds_the_token) {
  // Released at once, so the "cut off" case gets a context that is already canceled. The case
  // array keeps a copy of ended.ctx().
  deadline_scope ended(context::background(), std::chrono::seconds(30));
  ended.release();
  // Long tokens: their text is on the heap, in blocks that are freed.
  const std::string load_failing = fixture_token(R"({"load_failure": "no core here"})");
  const std::string init_failing = fixture_token(R"({"init_failure": "registration refused"})");
  const std::string no_fixture = fixture_token(kServiceAccountJson);
  const std::string slow = fixture_token(R"({"latency_ms": 5000, "secrets": {}})");
  const std::string good = fixture_token(R"({"secrets": {"op://v/i/f": "alpha"}})");
  const std::string replaced = fixture_token(R"({"secrets": {"op://v/i/f": "beta"}})");
  const std::string longer = fixture_token(
      R"({"secrets": {"op://v/i/f": "a secret long enough that its token needs a bigger block"}})");
  struct {
    const char* name;
    std::vector<option> options;
    std::string needle;
    context ctx;
    // The array is built before any case runs, so the load count is read before this test creates
    // anything. If an earlier test already loaded the core, the load-failure fixture is not
    // consulted and creation is expected to succeed.
    const char* outcome;  // how the text of the error begins; null when a client is created
  } const cases[] = {
      // First, while no creation in this process has loaded the core yet.
      {"load failure",
       {token_option{load_failing}},
       load_failing,
       context::background(),
       core::core_loads_for_testing() == 0 ? "failed to initialize plugin: " : nullptr},
      {"init failure",
       {token_option{init_failing}},
       init_failing,
       context::background(),
       "error initializing client: registration refused"},
      {"no fixture",
       {token_option{no_fixture}},
       no_fixture,
       context::background(),
       "error initializing client: the token holds no fixture vault"},
      {"cut off", {token_option{slow}}, slow, ended.ctx(), "error initializing client: Post "},
      {"created, then destroyed",
       {token_option{good}, integration_option{"n", "v"}},
       good,
       context::background(),
       nullptr},
      {"replaced by a later option",
       {token_option{replaced}, token_option{longer}},
       replaced,
       context::background(),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shorter text could live inside a string object's own buffer, where the watch, which only
    // scans freed blocks, would not see it.
    ASSERT_GT(c.needle.size(), 32u);  // beyond any small-string buffer
    // The inner scope ends before hits() is read, so the result, and any client in it, has been
    // destroyed and its token wipe has run. For "replaced by a later option", the longer token
    // forces a new block, so the old token's block is freed after apply has wiped it.
    freed_watch watch(c.needle);
    {
      const result<std::unique_ptr<client>> r = new_client(c.ctx, c.options);
      if (c.outcome == nullptr) {
        EXPECT_TRUE(r.ok()) << r.err().text();
      } else {
        ASSERT_FALSE(r.ok());
        // rfind with position 0 only matches at the start, making this a starts-with test.
        EXPECT_EQ(r.err().text().rfind(c.outcome, 0), 0u) << r.err().text();
      }
    }
    EXPECT_EQ(watch.hits(), 0);
  }
}

TEST(client, resolve_all_answers_once_per_distinct_reference) {
  const std::unique_ptr<client> c = must_create(R"({
    "secrets": {"op://v/a/f": "alpha", "op://v/b/f": "beta", "op://v/both/f": "gamma"},
    "errors": {"op://v/e/f": "fieldNotFound", "op://v/both/f": "partial"}
  })");
  ASSERT_NE(c, nullptr);
  // Seven references, one of them a duplicate, must give six entries.
  const result<resolve_all_answer> r =
      resolve(*c, {"op://v/a/f", "op://v/e/f", "op://v/missing/f", "op://v/a/f", "not a reference",
                   "op://v/b/f", "op://v/both/f"});
  ASSERT_TRUE(r.ok()) << r.err().text();
  const auto& entries = r.value().entries;
  EXPECT_EQ(entries.size(), 6u);

  const resolve_entry& a = entries.at("op://v/a/f");
  ASSERT_TRUE(a.content.has_value());
  EXPECT_EQ(a.content->secret, "alpha");
  EXPECT_EQ(a.content->vault_id, "fixture-vault");
  EXPECT_FALSE(a.error.has_value());
  const resolve_entry& b = entries.at("op://v/b/f");
  ASSERT_TRUE(b.content.has_value());
  EXPECT_EQ(b.content->secret, "beta");
  EXPECT_FALSE(a.content->item_id.empty());
  EXPECT_NE(a.content->item_id, b.content->item_id);

  const resolve_entry& e = entries.at("op://v/e/f");
  EXPECT_FALSE(e.content.has_value());
  ASSERT_TRUE(e.error.has_value());
  EXPECT_EQ(e.error->type, "fieldNotFound");
  EXPECT_FALSE(e.error->message.has_value());

  // Any reference the fixture does not know, even text that is no reference, is expected to get
  // itemNotFound.
  for (const char* unknown : {"op://v/missing/f", "not a reference"}) {
    const resolve_entry& u = entries.at(unknown);
    EXPECT_FALSE(u.content.has_value());
    ASSERT_TRUE(u.error.has_value());
    EXPECT_EQ(u.error->type, "itemNotFound");
  }

  // The same reference can carry both content and an error when it is listed under both secrets
  // and errors.
  const resolve_entry& both = entries.at("op://v/both/f");
  ASSERT_TRUE(both.content.has_value() && both.error.has_value());
  EXPECT_EQ(both.content->secret, "gamma");
  EXPECT_EQ(both.error->type, "partial");

  // Item ids are stable across calls.
  const result<resolve_all_answer> again = resolve(*c, {"op://v/a/f"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().entries.at("op://v/a/f").content->item_id, a.content->item_id);

  // An empty batch still succeeds, with no entries.
  const result<resolve_all_answer> none = resolve(*c, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().entries.empty());
}

TEST(client, a_failing_reference_fails_the_whole_call_with_the_first_failure_listed) {
  const std::unique_ptr<client> c = must_create(R"({
    "secrets": {"op://v/a/f": "alpha"},
    "failures": {
      "op://v/limit/f": {"name": "RateLimitExceeded", "message": "too many requests"},
      "op://v/plain/f": "the core broke",
      "op://v/named/f": {"name": "Other", "message": "something else"},
      "op://v/bare/f": {"name": "Other"}
    }
  })");
  ASSERT_NE(c, nullptr);
  struct {
    std::vector<std::string_view> refs;
    std::string text;
    error_kind kind;
  } const cases[] = {
      {{"op://v/a/f", "op://v/plain/f", "op://v/limit/f"}, "the core broke", error_kind::plain},
      {{"op://v/limit/f", "op://v/plain/f"}, "too many requests", error_kind::rate_limited},
      {{"op://v/named/f"}, "something else", error_kind::plain},
      {{"op://v/bare/f"}, "", error_kind::plain},
  };
  for (const auto& tc : cases) {
    const result<resolve_all_answer> r = resolve(*c, tc.refs);
    ASSERT_FALSE(r.ok()) << tc.text;
    EXPECT_EQ(r.err().text(), tc.text);
    EXPECT_EQ(r.err().kind(), tc.kind);
    EXPECT_TRUE(r.err().wrapped().empty());
  }
}

TEST(client, creation_request_is_cut_off_at_the_deadline) {
  // The fixture's latency is 2000 ms and the deadline is 20 ms, so taking under 1500 ms shows the
  // request was cut off rather than waited out.
  const clock::time_point start = clock::now();
  deadline_scope scope(context::background(), milliseconds(20));
  const result<std::unique_ptr<client>> r = create(
      fixture_token(R"({"latency_ms": 2000, "init_failure": "never reached"})"), scope.ctx());
  const clock::duration took = clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_GE(took, milliseconds(20));
  EXPECT_LT(took, milliseconds(1500));

  const std::string& text = r.err().text();
  EXPECT_EQ(text.rfind("error initializing client: Post \"https://fixture.invalid/api/v1/"
                       "register\": context deadline exceeded\n",
                       0),
            0u)
      << text;
  // Requiring at least three newlines means more text follows the first line.
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3);
  expect_no_classifying_word(text);
  // The timeout must appear only as text, never as a kind that callers could test for.
  EXPECT_FALSE(r.err().holds(error_kind::deadline_exceeded));
  EXPECT_FALSE(r.err().holds(error_kind::canceled));
}

TEST(client, an_ended_context_fails_creation_at_once) {
  deadline_scope released(context::background(), std::chrono::seconds(30));
  released.release();
  deadline_scope expired(context::background(), milliseconds(1));
  // Sleeping one millisecond past the deadline ensures the expired context has ended before
  // creation starts.
  std::this_thread::sleep_until(*expired.ctx().deadline() + milliseconds(1));
  const struct {
    const context& ctx;
    const char* end;
  } cases[] = {{released.ctx(), "context canceled"}, {expired.ctx(), "context deadline exceeded"}};
  for (const auto& c : cases) {
    const result<std::unique_ptr<client>> r = create("ops_e30", c.ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().text().find(c.end), std::string::npos) << r.err().text();
    expect_no_classifying_word(r.err().text());
    // The single wrapped error is the one made from the core's text inside "error initializing
    // client: ".
    EXPECT_EQ(r.err().wrapped().size(), 1u);
    EXPECT_FALSE(r.err().holds(error_kind::canceled));
    EXPECT_FALSE(r.err().holds(error_kind::deadline_exceeded));
  }
}

TEST(client, batch_request_lasts_the_latency_unless_its_context_ends) {
  constexpr milliseconds kLatency(200);
  const clock::time_point start = clock::now();
  const std::unique_ptr<client> c =
      must_create(R"({"latency_ms": 200, "secrets": {"op://v/a/f": "alpha"}})");
  ASSERT_NE(c, nullptr);
  // Creation pays the fixture latency too, so the resolve calls below each start on a client that
  // is already registered.
  EXPECT_GE(clock::now() - start, kLatency);

  {
    const clock::time_point t = clock::now();
    // A 20 ms deadline against 200 ms of latency: the call must end between the two.
    deadline_scope scope(context::background(), milliseconds(20));
    const result<resolve_all_answer> r = resolve(*c, {"op://v/a/f"}, scope.ctx());
    EXPECT_GE(clock::now() - t, milliseconds(20));
    EXPECT_LT(clock::now() - t, kLatency);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err().text().rfind("Post \"https://fixture.invalid/api/v1/resolve\": "
                                   "context deadline exceeded\n",
                                   0),
              0u)
        << r.err().text();
    expect_no_classifying_word(r.err().text());
    EXPECT_EQ(r.err().kind(), error_kind::plain);
    EXPECT_TRUE(r.err().wrapped().empty());
  }
  {
    const clock::time_point t = clock::now();
    deadline_scope scope(context::background(), std::chrono::seconds(30));
    // The release comes from another thread while the call is waiting, so it must be woken by the
    // release rather than by the latency running out.
    std::thread releaser([&scope] {
      std::this_thread::sleep_for(milliseconds(20));
      scope.release();
    });
    const result<resolve_all_answer> r = resolve(*c, {"op://v/a/f"}, scope.ctx());
    releaser.join();
    EXPECT_LT(clock::now() - t, kLatency);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().text().find("context canceled\n"), std::string::npos) << r.err().text();
    expect_no_classifying_word(r.err().text());
    EXPECT_EQ(r.err().kind(), error_kind::plain);
  }
  {
    const clock::time_point t = clock::now();
    deadline_scope scope(context::background(), std::chrono::seconds(30));
    // A context released before the call fails it without waiting out the latency.
    scope.release();
    const result<resolve_all_answer> r = resolve(*c, {"op://v/a/f"}, scope.ctx());
    EXPECT_LT(clock::now() - t, kLatency);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().text().find("context canceled"), std::string::npos);
  }
}

TEST(client, calls_into_the_core_take_turns) {
  const std::string fixture = R"({"latency_ms": 60})";
  const std::unique_ptr<client> first = must_create(fixture);
  const std::unique_ptr<client> second = must_create(fixture);
  ASSERT_TRUE(first && second);
  // Both clients are created before the clock starts, so only the two 60 ms resolves are timed.
  // Because calls into the core take turns under one lock, they cannot overlap and must take at
  // least 120 ms together.
  const clock::time_point start = clock::now();
  std::thread other([&second] { EXPECT_TRUE(resolve(*second, {"op://v/a/f"}).ok()); });
  EXPECT_TRUE(resolve(*first, {"op://v/a/f"}).ok());
  other.join();
  EXPECT_GE(clock::now() - start, milliseconds(120));
}

}  // namespace
}  // namespace op
