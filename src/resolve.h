// The answer to one well-formed request.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "op/client.h"
#include "records.h"

namespace resolver {

// Screening: a reference is accepted when it begins with "op://", is at most this many bytes
// long, and fewer than kMaxAccepted references of the request were accepted before it.
inline constexpr std::size_t kMaxReferenceBytes = 512;
inline constexpr std::size_t kMaxAccepted = 100;

// Screens `refs` in order, entering "parsing" under each rejected text, and resolves the
// accepted ones, duplicates included, in one batch call under a deadline of kCallTimeout
// (call_deadline.h) derived from `ctx` (no call when none is accepted). A failed call adds its
// classified failure and no values; otherwise each entry of the answer puts its secret into
// `values`, or else its error type into `errors` (replacing a "parsing"). Never fails: every
// failure is in the reply.
//
// The reply views `refs`, which must outlive it.
reply resolve(const op::context& ctx, op::client& client, std::int64_t id,
              std::span<const std::string_view> refs);

}  // namespace resolver
