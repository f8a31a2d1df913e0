/*
 * Serves the client library's calls from the fixture vault decoded out of each client's token.
 * load only records that a load succeeded, failing with the fixture's load_failure until one has;
 * register_client copies the fixture into a shared read-only registration that resolve_all answers
 * from. Both calls first make one simulated request of the fixture's latency, so an ended context
 * cuts them off before any other failure.
 */
#include "op/core.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "op/fixture.h"

namespace op::core {

namespace {

constexpr std::string_view kNoFixture =
    "the token holds no fixture vault: this build serves fixture vaults only and reaches no "
    "1Password service";
constexpr std::string_view kUnexpected = "the core failed unexpectedly";

// Read under the client library's lock; atomic so that tests may read the count from anywhere.
std::atomic<bool> loaded{false};
// Raised only past the `loaded` check, so under the client library's lock it stays at zero or one.
std::atomic<int> loads{0};

// One simulated request to `endpoint`, made by the core function `caller`: waits out `latency`
// unless `ctx` ends first. Returns the text of a cut-off request, shaped like a failure of the
// service call that the client library caught while the core ran.
std::optional<std::string> simulated_request(const context& ctx, std::string_view endpoint,
                                             std::string_view caller, clock::duration latency) {
  // Nothing comes back only when `latency` elapsed with ctx still live; with zero latency an
  // already ended context still gives its error.
  const std::optional<error> ended = wait_until(ctx, clock::now() + latency);
  if (!ended) return std::nullopt;
  std::string text = "Post \"https://fixture.invalid/api/v1/";
  text += endpoint;
  text += "\": ";
  text += ended->text();
  text += "\ncaught by the client library while its core was running:\n";
  text += "    at core::send_request\n    at core::";
  text += caller;
  text += "\n    at core::invoke";
  return text;
}

}  // namespace

struct registration {
  std::map<std::string, secret_content, std::less<>> secrets;
  std::map<std::string, std::string, std::less<>> errors;
  std::map<std::string, std::string, std::less<>> failures;
  clock::duration latency{0};
};

std::optional<std::string> load(std::string_view token) {
  if (loaded.load()) return std::nullopt;
  try {
    const std::optional<fixture> f = parse_fixture_token(token);
    // Only a fixture with load_failure fails the load; a token that carries no fixture falls
    // through and the load succeeds.
    if (f && f->load_failure) return *f->load_failure;
  } catch (...) {
    // The flag stays unset on failure, so the next call parses its own token and tries again.
    return std::string(kUnexpected);
  }
  loaded.store(true);
  ++loads;
  return std::nullopt;
}

outcome<std::shared_ptr<const registration>> register_client(const context& ctx,
                                                             const config& cfg) {
  try {
    std::optional<fixture> f = parse_fixture_token(cfg.service_account_token);
    // A token without a fixture gets no delay, but its request still runs, so an ended context
    // reports the cut-off before kNoFixture.
    const clock::duration latency = f ? clock::duration(f->latency) : clock::duration::zero();
    if (std::optional<std::string> cut =
            simulated_request(ctx, "register", "register_client", latency)) {
      return std::move(*cut);
    }
    if (!f) return std::string(kNoFixture);
    if (f->init_failure) return std::move(*f->init_failure);

    auto reg = std::make_shared<registration>();
    int item = 0;
    // Item ids follow the map's key order: secrets under "a" and "b" become item-1 and item-2 in
    // that order.
    for (auto& [ref, secret] : f->secrets) {
      reg->secrets.emplace(ref, secret_content{std::move(secret), "item-" + std::to_string(++item),
                                               "fixture-vault"});
    }
    reg->errors = std::move(f->errors);
    reg->failures = std::move(f->failures);
    reg->latency = f->latency;
    return std::shared_ptr<const registration>(std::move(reg));
  } catch (...) {
    return std::string(kUnexpected);
  }
}

outcome<resolve_all_answer> resolve_all(const context& ctx, const registration& reg,
                                        std::span<const std::string_view> refs) {
  try {
    if (std::optional<std::string> cut =
            simulated_request(ctx, "resolve", "resolve_all", reg.latency)) {
      return std::move(*cut);
    }
    // All failures are checked before any entry is built, so one failing reference fails the whole
    // call, the earliest listed giving the text.
    for (std::string_view ref : refs) {
      if (auto it = reg.failures.find(ref); it != reg.failures.end()) return it->second;
    }
    resolve_all_answer answer;
    for (std::string_view ref : refs) {
      auto [slot, fresh] = answer.entries.try_emplace(std::string(ref));
      // A reference listed twice gets one entry, built the first time.
      if (!fresh) continue;
      resolve_entry& entry = slot->second;
      if (auto it = reg.secrets.find(ref); it != reg.secrets.end()) entry.content = it->second;
      if (auto it = reg.errors.find(ref); it != reg.errors.end()) {
        entry.error = reference_error{it->second, std::nullopt};
      }
      // A reference in both secrets and errors keeps both; one in neither is reported as
      // itemNotFound.
      if (!entry.content && !entry.error) {
        entry.error = reference_error{"itemNotFound", std::nullopt};
      }
    }
    return answer;
  } catch (...) {
    return std::string(kUnexpected);
  }
}

int core_loads_for_testing() { return loads.load(); }

}  // namespace op::core
