// Looking at eight bytes at a time.
//
// Each mask sets the high bit of exactly those bytes of a word that match, with no carries
// between bytes, so the first match can be found by counting bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace resolver::swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint64_t zero_bytes(std::uint64_t w) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((w & kLow7) + kLow7) | w) & kHighs;
}

inline std::uint64_t bytes_equal_to(std::uint64_t w, unsigned char c) {
  return zero_bytes(w ^ (kOnes * c));
}

inline std::uint64_t bytes_below_space(std::uint64_t w) {
  constexpr std::uint64_t k60 = 0x6060606060606060ull;
  return ~(((w & k60) + k60) | w) & kHighs;
}

inline std::uint64_t bytes_from_0x80(std::uint64_t w) { return w & kHighs; }

// The `n` bytes at `p` (1 to 7) as a word whose other bytes are zero, read without touching a
// byte past them.
inline std::uint64_t load_partial(const char* p, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // Two overlapping reads: no byte-by-byte copy for the word to wait on.
    if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      return lo | (std::uint64_t{hi} << (8 * (n - 4)));
    }
    if (n >= 2) {
      std::uint16_t lo, hi;
      std::memcpy(&lo, p, 2);
      std::memcpy(&hi, p + n - 2, 2);
      return lo | (std::uint64_t{hi} << (8 * (n - 2)));
    }
    return static_cast<unsigned char>(p[0]);
  } else {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  }
}

// The position, in memory order, of the first flagged byte. REQUIRES: mask != 0
inline unsigned first_flagged(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(mask)) / 8;
  }
}

// The first byte in [p, end) that `special_bytes` flags, or `end`. `special_bytes` must flag
// exactly the matching bytes of any word, zero bytes included.
template <class WordMask>
inline const char* find_first(const char* p, const char* end, WordMask special_bytes) {
  while (end - p >= 8) {
    const std::uint64_t m = special_bytes(load(p));
    if (m != 0) return p + first_flagged(m);
    p += 8;
  }
  if (p == end) return end;
  // The last one to seven bytes, in a word padded with zeros whose flags are dropped.
  const auto n = static_cast<std::size_t>(end - p);
  const std::uint64_t w = load_partial(p, n);
  std::uint64_t valid;
  if constexpr (std::endian::native == std::endian::little) {
    valid = (std::uint64_t{1} << (8 * n)) - 1;
  } else {
    valid = ~((std::uint64_t{1} << (8 * (8 - n))) - 1);
  }
  const std::uint64_t m = special_bytes(w) & valid;
  return m != 0 ? p + first_flagged(m) : end;
}

}  // namespace resolver::swar
