// How long one call into the client library may take.
#pragma once

#include <chrono>

namespace resolver {

// Client creation (handshake.cc) and each batch resolution (resolve.cc) run under a deadline
// this long. The fixed "timeout" message that classify() gives names it; classify.cc checks
// at compile time that the two agree.
inline constexpr std::chrono::seconds kCallTimeout{30};

}  // namespace resolver
