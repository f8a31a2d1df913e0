#include "classify.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "call_deadline.h"
#include "utf8.h"

namespace resolver {
namespace {

// A copy of `text` for the keyword search: ASCII capitals become small letters, and each
// character whose simple lower-case form is an ASCII letter (U+212A KELVIN SIGN, U+0130 LATIN
// CAPITAL LETTER I WITH DOT ABOVE) becomes that letter. Every other non-ASCII character, and
// each byte of invalid UTF-8, becomes the one byte 0x80, which no keyword holds.
std::string lower_for_keywords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 1) {
      out.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p));
    } else if (n == 3 && p[0] == 0xE2 && p[1] == 0x84 && p[2] == 0xAA) {
      out.push_back('k');  // U+212A KELVIN SIGN
    } else if (n == 2 && p[0] == 0xC4 && p[1] == 0xB0) {
      out.push_back('i');  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
    } else {
      out.push_back('\x80');
    }
    p += n == 0 ? 1 : n;
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

constexpr std::string_view kTimeoutMessage = "1Password didn't answer in 30 seconds.";

// The whole number that `message` names just before the " seconds." it ends with, or -1.
constexpr long long seconds_named(std::string_view message) {
  constexpr std::string_view kUnit = " seconds.";
  if (!message.ends_with(kUnit)) return -1;
  message.remove_suffix(kUnit.size());
  long long n = 0;
  long long scale = 1;
  bool digits = false;
  for (; !message.empty() && message.back() >= '0' && message.back() <= '9'; scale *= 10) {
    n += (message.back() - '0') * scale;
    message.remove_suffix(1);
    digits = true;
  }
  return digits ? n : -1;
}

}  // namespace

static_assert(seconds_named(kTimeoutMessage) == kCallTimeout.count(),
              "the timeout message names the call deadline");

failure classify(const op::error& err) {
  if (err.holds(op::error_kind::rate_limited)) return {"rate_limited", err.text()};
  if (err.holds(op::error_kind::deadline_exceeded)) {
    return {"timeout", std::string(kTimeoutMessage)};
  }
  const std::string lowered = lower_for_keywords(err.text());
  if (contains_any(lowered, {"token", "auth"})) return {"auth", err.text()};
  if (contains_any(lowered, {"network", "connect", "dns"})) return {"offline", err.text()};
  return {"failed", err.text()};
}

}  // namespace resolver
