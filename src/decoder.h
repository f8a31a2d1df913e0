// Decoding one input line into a record.
//
// A line decodes when it holds exactly one strict RFC 8259 value, nested at most 10,000 levels,
// that is an object or null, and every key of the record has a value of its type. Keys match
// ignoring ASCII case, with U+212A as k and U+017F as s; other keys are ignored with their
// values, which must still be well-formed. Strings have their escapes resolved, surrogate pairs
// joined, and every byte that does not begin well-formed UTF-8 (and every unpaired surrogate
// escape) replaced by U+FFFD, so every decoded text is valid UTF-8. A key given again is stored
// again; null leaves a text or the id unchanged and clears `refs`. A null element of a repeated
// `refs` keeps the text that the latest earlier `refs` reaching that position put there, also
// past the end of the `refs` just before; `refs` given as null or [] forgets every earlier text.
//
// Every copy of a text that decoding makes outside the record is overwritten before its memory
// is released, and so is a field's buffer that a longer repeat of its key outgrows.
//
// Nesting is followed with a fixed-size table, never by recursion: the C++ stack use is constant.
#pragma once

#include <string>
#include <string_view>

#include "records.h"

namespace resolver {

// Fills `out` from `line`. Returns false when the line is not a `hello`; `out` is then
// unspecified and must not be used. Either way a field's buffer may hold earlier values of its
// key past its end: whoever wipes a field must wipe its whole capacity (memory/wipe.h).
// REQUIRES: `out` is fresh (empty texts).
bool decode(std::string_view line, hello* out);

// Fills `out` from `line`. Returns false when the line is not a `request`; `out` is then
// unspecified. On success `out->refs` may view `line`, which must outlive the record.
// REQUIRES: `out` is fresh (id 0, no references).
bool decode(std::string_view line, request* out);

// A line that dies with the call would leave `out->refs` dangling: a temporary string does not
// compile. (A template, so that a pointer to characters still converts to a view.)
template <class Traits, class Allocator>
bool decode(const std::basic_string<char, Traits, Allocator>&& line, request* out) = delete;

// The deepest nesting of objects and arrays a line may hold.
inline constexpr int kMaxDepth = 10000;

}  // namespace resolver
