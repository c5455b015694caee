#include "common/json_nesting.h"

namespace velomark {

std::string json_too_deep_text(int max_depth) {
  return "nested more than " + std::to_string(max_depth) + " levels deep";
}

BoundedJson parse_json_bounded(std::string_view text, int max_depth, const nlohmann::json::parser_callback_t& also) {
  using Event = nlohmann::json::parse_event_t;
  BoundedJson out;
  // `depth` counts the containers around the event, so a container opening at depth max_depth
  // would be level max_depth + 1.
  // Keys inside a container left out still come by, one level deeper than the bound.
  const nlohmann::json::parser_callback_t bound = [&](int depth, Event event, nlohmann::json& parsed) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth) {
      out.too_deep = true;
      return false;
    }
    if (depth > max_depth) return false;
    return !also || also(depth, event, parsed);
  };
  out.value = nlohmann::json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
  return out;
}

}  // namespace velomark
