// The answer to one well-formed request.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <ranges>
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
// The reply views the texts of `refs`, which must outlive it.
reply resolve(const op::context& ctx, op::client& client, std::int64_t id,
              std::span<const std::string_view> refs);

// A range of views that dies with the call: not a reference to one, and not a view itself.
template <class Refs>
concept temporary_refs = !std::ranges::borrowed_range<Refs> &&
                         std::convertible_to<Refs, std::span<const std::string_view>>;

// A temporary range of views, such as the references of a temporary request, or views of
// temporary strings in a braced list, may take its texts with it: it does not compile. A range
// that outlives the call, or a span made on purpose, does.
template <temporary_refs Refs>
reply resolve(const op::context& ctx, op::client& client, std::int64_t id, Refs&& refs) = delete;
reply resolve(const op::context& ctx, op::client& client, std::int64_t id,
              std::initializer_list<std::string_view> refs) = delete;

}  // namespace resolver
