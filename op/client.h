// The 1Password client library, as this program uses it: client creation from options and
// the batch resolution of secret references.
//
// This build serves vaults described by a fixture carried in the token (see core.h) and reaches
// no 1Password service. A binding to the real library would replace this directory behind the
// same declarations.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "op/context.h"
#include "op/error.h"
#include "op/result.h"

namespace op {

// What a client is made from. The options set these fields; the rest is the library's.
struct config {
  std::string service_account_token;
  std::string integration_name;
  std::string integration_version;
};

// Sets the service-account token.
struct token_option {
  std::string token;
};

// Sets the integration name and version.
struct integration_option {
  std::string name;
  std::string version;
};

using option = std::variant<token_option, integration_option>;

// Applies one option to `cfg`. Returns an error if the option cannot apply; neither of the
// options above ever fails. A token option overwrites the token it replaces.
std::optional<error> apply(const option& opt, config* cfg);

// A resolved secret.
struct secret_content {
  std::string secret;
  std::string item_id;
  std::string vault_id;
};

// Why one reference could not be resolved: a type tag ("itemNotFound", ...) and, for some
// types, a message.
struct reference_error {
  std::string type;
  std::optional<std::string> message;
};

// The answer for one reference: content, an error, both or neither.
struct resolve_entry {
  std::optional<secret_content> content;
  std::optional<reference_error> error;
};

// The answer of a batch call: at most one entry per reference text.
struct resolve_all_answer {
  std::unordered_map<std::string, resolve_entry> entries;
};

// The secrets interface of a client.
class secrets_api {
 public:
  virtual ~secrets_api() = default;

  // Resolves `refs` in one call into the core, unchanged and unchecked. The answer or an
  // error, never both. Network requests of the call are bounded by `ctx`.
  virtual result<resolve_all_answer> resolve_all(const context& ctx,
                                                 std::span<const std::string_view> refs) = 0;
};

// A client registered with the core. Keeps its own copy of its configuration, and overwrites
// the token in it when destroyed.
class client {
 public:
  virtual ~client() = default;
  virtual secrets_api& secrets() = 0;
};

// Applies `options` in order to a fresh configuration (the first failing option ends creation
// with its error), loads the core if no creation in this process has yet, and registers the
// client with the core under `ctx`. Returns the client or an error, never both:
//   "failed to initialize plugin: <reason>"   loading the core failed (no kind; not remembered)
//   "error initializing client: <rest>"       registering failed; wraps an error made from the
//                                             rest, of kind rate_limited when the core named
//                                             its failure "RateLimitExceeded"
// Whatever the outcome, every copy of the token that creation made, but the client's own, is
// overwritten before it returns.
result<std::unique_ptr<client>> new_client(const context& ctx, std::span<const option> options);

}  // namespace op
