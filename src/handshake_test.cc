/*
 * Drives handshake end to end. A factory records each creation call, and a real pipe collects what
 * the line writer writes. The tests check refusals, the options passed to creation, the deadline's
 * span and its release, classified failures, and that no copy of the token survives in the line or
 * in freed memory.
 */
#include "handshake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "freed_watch_for_test.h"
#include "pipe_for_test.h"
#include "scripted_client_for_test.h"

namespace resolver {
namespace {

using namespace testing_pipes;

// Expected refusal line; the message bytes must match kRefusalMessage exactly.
const std::string kRefusal =
    "{\"error\":{\"code\":\"bad_token\",\"message\":"
    "\"The first message must be a service account token (ops_\xE2\x80\xA6).\"}}\n";

// One creation call as the factory saw it.
struct creation {
  std::vector<op::option> options;
  std::optional<op::clock::time_point> deadline;
  op::clock::time_point called_at;
  // True when the context had no error at the moment of the call, meaning the deadline had not yet
  // been released.
  bool live = false;
  // A copy of the context, kept so the test can check after the handshake that the deadline was
  // released.
  std::optional<op::context> ctx;
};

struct outcome {
  std::string written;
  bool got_client = false;
  std::vector<creation> creations;
  std::string line_after;  // the handshake line's bytes after the handshake
};

// Runs one handshake on a copy of `line`. The factory fails with `fail_with` when it is given, and
// otherwise returns a scripted client.
outcome run_handshake(std::string line, std::optional<op::error> fail_with = std::nullopt) {
  outcome out;
  client_factory factory =
      [&](const op::context& ctx,
          std::span<const op::option> options) -> op::result<std::unique_ptr<op::client>> {
    out.creations.push_back({{options.begin(), options.end()},
                             ctx.deadline(),
                             op::clock::now(),
                             !ctx.err().has_value(),
                             ctx});
    if (fail_with) return *fail_with;
    return std::unique_ptr<op::client>(std::make_unique<scripted_client>());
  };
  const fd_pair p = make_pipe();
  line_writer writer(p.write_end);
  out.got_client = handshake(std::span<char>(line.data(), line.size()), writer, factory) != nullptr;
  ::close(p.write_end);
  out.written = read_all(p.read_end);
  ::close(p.read_end);
  // The span pointed into `line`, so this copy shows what the handshake left in those bytes.
  out.line_after = line;
  return out;
}

TEST(handshake, refuses_lines_that_do_not_carry_a_service_account_token) {
  // Each line either fails to decode as a hello or carries a token without the exact,
  // case-sensitive prefix at its very start. A byte-order mark, a wrong version type or an
  // unclosed object all count, and the factory must never be called.
  for (const char* line : {"",
                           "\r",
                           "   ",
                           "null",
                           "{}",
                           "[]",
                           "\"ops_x\"",
                           "42",
                           "true",
                           R"({"version":"1"})",
                           R"({"token":null})",
                           R"({"token":""})",
                           R"({"token":"ops"})",
                           R"({"token":"OPS_abc"})",
                           R"({"token":"Ops_abc"})",
                           R"({"token":" ops_abc"})",
                           R"({"token":"op_abc"})",
                           R"({"token":"ops_abc","version":1})",
                           R"({"token":"ops_abc")",
                           "\xEF\xBB\xBF{\"token\":\"ops_abc\"}"}) {
    const outcome o = run_handshake(line);
    EXPECT_EQ(o.written, kRefusal) << line;
    EXPECT_FALSE(o.got_client) << line;
    EXPECT_TRUE(o.creations.empty()) << line;
  }
}

TEST(handshake, creates_the_client_with_token_then_integration) {
  const struct {
    const char* line;
    const char* token;
    const char* version;
  } cases[] = {
      {R"({"token":"ops_abc","version":"2.1.0"})", "ops_abc", "2.1.0"},
      {R"({"token":"ops_"})", "ops_", "unknown"},
      {R"({"token":"ops_abc","version":null})", "ops_abc", "unknown"},
      {R"({"token":"ops_abc","version":""})", "ops_abc", "unknown"},
      {R"({"token":"ops_abc","version":" "})", "ops_abc", " "},
      {R"( {"Version":"v","TO\u212aEN":"ops\u005f x"} )", "ops_ x", "v"},
  };
  for (const auto& c : cases) {
    const outcome o = run_handshake(c.line);
    EXPECT_EQ(o.written, "{\"ready\":true}\n") << c.line;
    EXPECT_TRUE(o.got_client);
    ASSERT_EQ(o.creations.size(), 1u);
    const auto& opts = o.creations[0].options;
    ASSERT_EQ(opts.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<op::token_option>(opts[0]));
    ASSERT_TRUE(std::holds_alternative<op::integration_option>(opts[1]));
    EXPECT_EQ(std::get<op::token_option>(opts[0]).token, c.token);
    EXPECT_EQ(std::get<op::integration_option>(opts[1]).name, "Quorva");
    EXPECT_EQ(std::get<op::integration_option>(opts[1]).version, c.version);
  }
}

// The time left must fall within (29, 30] seconds at the moment of the call. Whether creation
// fails or not, the saved context is canceled afterwards.
TEST(handshake, creation_runs_under_a_thirty_second_deadline_released_when_it_returns) {
  for (bool fails : {false, true}) {
    const outcome o = run_handshake(R"({"token":"ops_abc"})",
                                    fails ? std::optional(op::error("x")) : std::nullopt);
    ASSERT_EQ(o.creations.size(), 1u);
    const creation& c = o.creations[0];
    EXPECT_TRUE(c.live);
    ASSERT_TRUE(c.deadline.has_value());
    const auto left = *c.deadline - c.called_at;
    EXPECT_LE(left, std::chrono::seconds(30));
    EXPECT_GT(left, std::chrono::seconds(29));
    ASSERT_TRUE(c.ctx->err().has_value());
    EXPECT_EQ(c.ctx->err()->kind(), op::error_kind::canceled);
  }
}

TEST(handshake, answers_a_failed_creation_with_its_classified_failure) {
  const struct {
    op::error err;
    std::string written;
  } cases[] = {
      {op::error::wrapping("error initializing client: slow down",
                           {op::error("slow down", op::error_kind::rate_limited)}),
       R"({"error":{"code":"rate_limited","message":"error initializing client: slow down"}})"},
      {op::error("error initializing client: invalid token"),
       R"({"error":{"code":"auth","message":"error initializing client: invalid token"}})"},
      {op::error("error initializing client: dns\nat core::x"),
       R"({"error":{"code":"offline","message":"error initializing client: dns\nat core::x"}})"},
      {op::error("failed to initialize plugin: <boom>"),
       R"({"error":{"code":"failed","message":"failed to initialize plugin: \u003cboom\u003e"}})"},
  };
  for (const auto& c : cases) {
    const outcome o = run_handshake(R"({"token":"ops_abc"})", c.err);
    EXPECT_EQ(o.written, c.written + "\n");
    EXPECT_FALSE(o.got_client);
  }
}

TEST(handshake, leaves_no_copy_of_the_token_in_the_line) {
  for (bool fails : {false, true}) {
    const outcome o = run_handshake(R"({"token":"ops_SECRET\u0041","version":"v"})",
                                    fails ? std::optional(op::error("x")) : std::nullopt);
    EXPECT_EQ(o.line_after, std::string(o.line_after.size(), '\0'));
  }
  const outcome refused = run_handshake(R"({"token":"OPS_SECRET"})");
  EXPECT_EQ(refused.line_after, std::string(refused.line_after.size(), '\0'));
}

// Long enough to live on the heap, so that a copy left unwiped shows when it is freed.
TEST(handshake, frees_no_memory_that_still_holds_the_token) {
  // 205 bytes, enough to be allocated on the heap, so freed_watch can see a block that still holds
  // it when it is freed.
  const std::string token = "ops_" + std::string(200, 'T') + "A";
  const std::string escaped = "ops_" + std::string(200, 'T') + "\\u0041";
  const struct {
    const char* name;
    std::string line;
    bool fails;
  } cases[] = {
      {"ready", R"({"token":")" + escaped + R"(","version":"v"})", false},
      {"failed creation", R"({"token":")" + token + R"("})", true},
      {"refused: bad version after the token", R"({"token":")" + escaped + R"(","version":1})",
       false},
      {"refused: repeated, then not a token",
       R"({"token":")" + token + R"(","token":"x","token":")" + escaped + R"(","token":"no"})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fd_pair p = make_pipe();
    {
      // The watch is scoped so the line, the writer and the factory are all destroyed while it
      // still counts freed blocks.
      mem::testing_freed::freed_watch watch(token);
      std::string line = c.line;
      line_writer writer(p.write_end);
      const client_factory factory =
          [&](const op::context&,
              std::span<const op::option>) -> op::result<std::unique_ptr<op::client>> {
        if (c.fails) return op::error("error initializing client: no");
        return std::unique_ptr<op::client>(std::make_unique<scripted_client>());
      };
      handshake(std::span<char>(line.data(), line.size()), writer, factory);
      EXPECT_EQ(watch.hits(), 0);
    }
    ::close(p.write_end);
    ::close(p.read_end);
  }
}

}  // namespace
}  // namespace resolver
