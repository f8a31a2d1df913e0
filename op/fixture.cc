/*
 * Turns a token of "ops_" plus base64url into text, parses it as shallow JSON and reads it
 * strictly into a fixture; also encodes JSON into such a token for tests. A failed step, an
 * unknown member, a wrongly typed value or an exception gives nothing rather than a partial
 * fixture. The decoded text is wiped on every path, a decode that fails midway included.
 */
#include "op/fixture.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "memory/wipe.h"
#include "op/shallow_json.h"

namespace op {

namespace {

constexpr std::string_view kPrefix = "ops_";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Longer latencies are served as this one: far beyond any caller's patience, and small enough
// that adding it to the clock cannot overflow.
constexpr std::uint64_t kMaxLatencyMs = 1'000'000'000'000;  // about 31 years

// Maps a url-alphabet character to its 6-bit value; '+', '/', '=' and any other character give -1,
// which fails the decode.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Decodes `in` into `out`, which it expects empty. False when `in` is not base64url; `out` then
// holds what was decoded before the fault.
bool base64url_decode(std::string_view in, std::string* out) {
  std::size_t padding = 0;
  while (!in.empty() && in.back() == '=') {
    in.remove_suffix(1);
    ++padding;
  }
  // Padding, when present, must bring the length to a multiple of 4: "e30=" is three characters
  // plus one and passes; "e30==" is five and fails.
  if (padding > 2 || (padding > 0 && (in.size() + padding) % 4 != 0)) return false;
  // A lone last character holds only 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return false;
  out->reserve(in.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : in) {
    const int v = sextet(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    // A byte is emitted each time 8 bits are held: 3 characters give 18 bits, two bytes and 2 bits
    // left over; bits shifted out of the top of the unsigned word are never read again.
    if (held >= 8) {
      held -= 8;
      out->push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return true;
}

bool read_text_map(const nlohmann::json& j, std::map<std::string, std::string, std::less<>>* out) {
  if (!j.is_object()) return false;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return false;
    (*out)[key] = value.get<std::string>();
  }
  return true;
}

std::optional<std::string> read_core_failure(const nlohmann::json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_object()) return j.dump();
  return std::nullopt;
}

std::optional<fixture> read_fixture(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  fixture f;
  for (const auto& [key, value] : j.items()) {
    if (key == "secrets") {
      if (!read_text_map(value, &f.secrets)) return std::nullopt;
    } else if (key == "errors") {
      if (!read_text_map(value, &f.errors)) return std::nullopt;
    } else if (key == "failures") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [ref, failure] : value.items()) {
        std::optional<std::string> text = read_core_failure(failure);
        if (!text) return std::nullopt;
        f.failures[ref] = std::move(*text);
      }
    } else if (key == "init_failure") {
      f.init_failure = read_core_failure(value);
      if (!f.init_failure) return std::nullopt;
    } else if (key == "load_failure") {
      if (!value.is_string()) return std::nullopt;
      f.load_failure = value.get<std::string>();
    } else if (key == "latency_ms") {
      if (!value.is_number_unsigned()) return std::nullopt;
      // Capped before the cast, so even the largest unsigned JSON value fits the signed
      // milliseconds count.
      const std::uint64_t ms = std::min(value.get<std::uint64_t>(), kMaxLatencyMs);
      f.latency = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
    } else {
      return std::nullopt;
    }
  }
  return f;
}

}  // namespace

std::optional<fixture> parse_fixture_token(std::string_view token) {
  if (!token.starts_with(kPrefix)) return std::nullopt;
  try {
    // What a token that is no fixture decodes to can be as secret as the token itself.
    std::string text;
    // Declared before decoding, so the text is wiped on every return and when an exception leaves
    // the scope.
    const mem::wipe_at_scope_end wipe_text(&text);
    if (!base64url_decode(token.substr(kPrefix.size()), &text)) return std::nullopt;
    const std::optional<nlohmann::json> j = parse_shallow_json(text);
    if (!j) return std::nullopt;
    return read_fixture(*j);
  } catch (...) {
    return std::nullopt;
  }
}

std::string fixture_token(std::string_view json) {
  std::string out(kPrefix);
  out.reserve(kPrefix.size() + (json.size() + 2) / 3 * 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : json) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(kAlphabet[(bits >> held) & 0x3F]);
    }
  }
  // Two or four leftover bits are shifted up to fill one last character, unpadded: "{}" is 16
  // bits, two characters and 4 bits over, three characters in all.
  if (held > 0) out.push_back(kAlphabet[(bits << (6 - held)) & 0x3F]);
  return out;
}

}  // namespace op
