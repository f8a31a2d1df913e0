// Reading JSON texts that come from tokens, whose nesting nothing before this bounds.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace op {

// The deepest nesting of objects and arrays that a text may hold; the outermost value is level
// 1. Far more than a fixture needs, and shallow enough that whatever walks a value by recursion
// (writing it as text, copying it) stays well within the stack.
inline constexpr int kMaxJsonDepth = 64;

// The value of `text` when the whole of it, all `text.size()` bytes, holds exactly one JSON value
// nested at most kMaxJsonDepth levels deep; nothing otherwise. The text is first read through
// without building anything, its nesting followed on the heap, never on the stack; a value is
// built only for a text that passes. Time is linear in the length of the text. Never throws.
std::optional<nlohmann::json> parse_shallow_json(std::string_view text);

}  // namespace op
