// Turning an error of the client library into a failure the host can act on.
#pragma once

#include "op/error.h"
#include "records.h"

namespace resolver {

// The failure for `err`, by the first test that holds:
//   "rate_limited"  the chain holds the rate-limit error          message: err's text
//   "timeout"       the chain holds the deadline-exceeded error   message: fixed, naming
//                                                                  kCallTimeout (call_deadline.h)
//   "auth"          the lower-cased text holds "token" or "auth"  message: err's text
//   "offline"       ... holds "network", "connect" or "dns"       message: err's text
//   "failed"        otherwise                                     message: err's text
// Lower-casing follows Unicode's simple mapping, so U+212A KELVIN SIGN reads as k.
failure classify(const op::error& err);

}  // namespace resolver
