/*
 * Checks classify() against a table of errors, each row naming the code and the message it must
 * give. The rows cover the order of the tests, kinds found deep in wrapped chains, and keyword
 * matching across case, the Kelvin sign and invalid bytes.
 */
#include "classify.h"

#include <gtest/gtest.h>

#include <string>

namespace resolver {
namespace {

using op::error;
using op::error_kind;

// Only these two carry a kind, and rows holding the same words as bare text show that the kind,
// never the text, picks rate_limited and timeout.
const error rate_limit("Too many requests", error_kind::rate_limited);
const error deadline("context deadline exceeded", error_kind::deadline_exceeded);

struct classify_case {
  const char* name;
  error err;
  std::string code;
  std::string message;
};

TEST(classify, picks_the_first_code_that_holds) {
  // This is the fixed text classify.cc gives for every deadline. Its static_assert ties the 30 to
  // kCallTimeout, so a new deadline changes this text too.
  const std::string kTimeout = "1Password didn't answer in 30 seconds.";
  // Rows follow the order of the tests: a rate limit wins even when a deadline comes first in the
  // chain, and auth words beat network words. In "invalid byte breaks a word" the 0xFF becomes
  // 0x80 in the lowered copy, so the copy holds no "token" and the row is failed. In the accented
  // row the two-byte É becomes one 0x80 byte, and "dns" is still found.
  const classify_case cases[] = {
      {"rate limit", rate_limit, "rate_limited", "Too many requests"},
      {"wrapped rate limit keeps the whole text",
       error::wrapping("error initializing client: Too many requests", {rate_limit}),
       "rate_limited", "error initializing client: Too many requests"},
      {"rate limit beats token words",
       error::wrapping("bad token: Too many requests", {rate_limit}), "rate_limited",
       "bad token: Too many requests"},
      {"rate limit joined with a deadline", error::wrapping("both", {deadline, rate_limit}),
       "rate_limited", "both"},
      {"rate limit deep in a chain",
       error::wrapping("a",
                       {error("b"), error::wrapping("c", {error::wrapping("d", {rate_limit})})}),
       "rate_limited", "a"},
      {"empty rate limit", error("", error_kind::rate_limited), "rate_limited", ""},
      {"deadline", deadline, "timeout", kTimeout},
      {"wrapped deadline beats network words",
       error::wrapping("network connect failed", {deadline}), "timeout", kTimeout},
      {"words alone are no kind", error("rate limit exceeded; deadline exceeded"), "failed",
       "rate limit exceeded; deadline exceeded"},
      {"deadline words alone", error("Post \"x\": context deadline exceeded"), "failed",
       "Post \"x\": context deadline exceeded"},
      {"token", error("invalid TOKEN"), "auth", "invalid TOKEN"},
      {"auth inside a word", error("Unauthorized"), "auth", "Unauthorized"},
      {"authority", error("bad Authority"), "auth", "bad Authority"},
      {"tokens", error("tokens expired"), "auth", "tokens expired"},
      {"auth before offline", error("token refresh failed: network down"), "auth",
       "token refresh failed: network down"},
      {"network", error("Networking is off"), "offline", "Networking is off"},
      {"reconnect", error("will reconnect"), "offline", "will reconnect"},
      {"disconnected", error("DISCONNECTED"), "offline", "DISCONNECTED"},
      {"dns", error("DNS lookup failed"), "offline", "DNS lookup failed"},
      {"accented word beside DNS",
       error("\xC3\x89"
             "CHEC DNS"),
       "offline",
       "\xC3\x89"
       "CHEC DNS"},
      {"KELVIN SIGN in TOKEN",
       error("TO\xE2\x84\xAA"
             "EN"),
       "auth",
       "TO\xE2\x84\xAA"
       "EN"},
      {"KELVIN SIGN in NETWORK", error("NETWOR\xE2\x84\xAA"), "offline", "NETWOR\xE2\x84\xAA"},
      {"invalid byte breaks a word", error("to\xFFken"), "failed", "to\xFFken"},
      {"multi-line text kept", error("a\nb"), "failed", "a\nb"},
      {"empty", error(""), "failed", ""},
      {"nothing", error("module is closed"), "failed", "module is closed"},
  };
  for (const classify_case& c : cases) {
    const failure f = classify(c.err);
    EXPECT_EQ(f.code, c.code) << c.name;
    EXPECT_EQ(f.message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace resolver
