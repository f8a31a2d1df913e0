// Well-formed UTF-8, as both the decoder and the writer judge it.
#pragma once

#include <cstddef>

namespace resolver {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `p`, or 0 when the byte
// at `p` does not begin one: a stray continuation byte, a truncated sequence, an overlong form,
// an encoded surrogate, or a sequence beyond U+10FFFF. Looks at no byte at or past `end`.
// REQUIRES: p < end
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  const std::ptrdiff_t avail = end - p;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return (avail >= 2 && cont(p[1])) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3) return 0;
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    return (p[1] >= lo && p[1] <= hi && cont(p[2])) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4) return 0;
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;  // no overlong forms
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    return (p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) ? 4 : 0;
  }
  return 0;
}

// The UTF-8 encoding of U+FFFD REPLACEMENT CHARACTER.
inline constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace resolver
