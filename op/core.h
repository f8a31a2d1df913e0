// The core of the client library: what the client calls into to load, register and resolve.
//
// This build's core serves the fixture vault carried in each client's token (see fixture.h)
// and reaches no 1Password service. Each registration and each batch call makes one simulated
// request to the service that lasts the fixture's latency and is cut off when the caller's
// context ends.
//
// The core reports a failure as a text: the JSON text of an object {"name", "message"}, or a
// plain text. Callers hold the client library's lock around every call (see client.cc).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "op/client.h"
#include "op/context.h"

namespace op::core {

// A value, or the text of the core's failure.
template <class T>
using outcome = std::variant<T, std::string>;

// Loads the core into this process. Once a load has succeeded, later calls succeed at once;
// a failed load is not remembered. Fails with the load_failure of the fixture in `token`.
std::optional<std::string> load(std::string_view token);

// A client's registration: what its batch calls are served from.
struct registration;

// Registers a client made from `cfg`, after one simulated request under `ctx`. Fails when the
// request is cut off, when the token carries no fixture, or with the fixture's init_failure.
outcome<std::shared_ptr<const registration>> register_client(const context& ctx, const config& cfg);

// Resolves `refs` for `reg` after one simulated request under `ctx`: one entry per distinct
// reference. Fails when the request is cut off, or with the failure of the first reference
// in `refs` that the fixture lists under "failures".
outcome<resolve_all_answer> resolve_all(const context& ctx, const registration& reg,
                                        std::span<const std::string_view> refs);

// How many loads have succeeded in this process (zero or one).
int core_loads_for_testing();

}  // namespace op::core
