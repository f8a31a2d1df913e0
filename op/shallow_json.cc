#include "op/shallow_json.h"

#include <cstddef>
#include <string>

namespace op {
namespace {

using json = nlohmann::json;

// Reads a text as a stream of events, building nothing, and stops it at the first value that
// opens deeper than kMaxJsonDepth or at the first fault.
class depth_probe {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  template <class Binary>
  bool binary(Binary&) {
    return true;
  }
  bool start_object(std::size_t) { return open(); }
  bool key(json::string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool open() { return ++depth_ <= kMaxJsonDepth; }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
};

}  // namespace

std::optional<json> parse_shallow_json(std::string_view text) {
  // The library ends its input at the first NUL byte, whatever length it is handed. JSON holds
  // none outside an escape, so a text with one is not a single value.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    // Two passes, each linear. Dropping values while building instead (the library's parse
    // callback) rescans the enclosing object once for every value dropped.
    depth_probe probe;
    if (!json::sax_parse(text, &probe)) return std::nullopt;
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace op
