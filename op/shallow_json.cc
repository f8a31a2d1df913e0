#include "op/shallow_json.h"

namespace op {

std::optional<nlohmann::json> parse_shallow_json(std::string_view text) {
  using event = nlohmann::json::parse_event_t;
  try {
    bool too_deep = false;
    // `depth` counts the values that enclose the one an event is about. Once the text is known
    // to be too deep, every further value is dropped unbuilt.
    auto keep = [&too_deep](int depth, event e, nlohmann::json&) {
      if ((e == event::object_start || e == event::array_start) && depth >= kMaxJsonDepth) {
        too_deep = true;
      }
      return !too_deep;
    };
    nlohmann::json j = nlohmann::json::parse(text, keep, /*allow_exceptions=*/false);
    if (too_deep || j.is_discarded()) return std::nullopt;
    return j;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace op
