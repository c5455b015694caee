#pragma once
// JSON from outside the program (cloud answers, relay messages, window messages, stored texts) is
// read with a bound on its nesting: the parser itself does not recurse, but copying, comparing or
// writing a value does, so a value nested thousands of levels deep would end the program.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velomark {

// Objects and arrays nested deeper than this are refused; the outermost value is level one.
inline constexpr int kMaxJsonNesting = 64;

// "nested more than 64 levels deep"
std::string json_too_deep_text(int max_depth = kMaxJsonNesting);

struct BoundedJson {
  // Discarded on a syntax error or text after the value. Objects and arrays deeper than the bound
  // are left out while parsing (nothing of them is built), so the value is always safe to use.
  nlohmann::json value;
  bool too_deep = false;  // something was left out
};

// One JSON document with white space around it. `also`, when given, sees every event within the
// bound (with its depth) and may drop values as nlohmann's parser callback does.
BoundedJson parse_json_bounded(std::string_view text, int max_depth = kMaxJsonNesting,
                               const nlohmann::json::parser_callback_t& also = nullptr);

}  // namespace velomark
