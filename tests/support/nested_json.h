#pragma once
// JSON texts nested to a chosen depth, as a hostile server sends them.
#include <string>
#include <string_view>

namespace velomark::test {

// `levels` openings around `inner`, each closed again: nested_json(2, "[", "]") is "[[1]]", and
// nested_json(2, R"({"a":)", "}") is {"a":{"a":1}}.
inline std::string nested_json(int levels, std::string_view open, std::string_view close,
                               std::string_view inner = "1") {
  std::string out;
  out.reserve(static_cast<size_t>(levels) * (open.size() + close.size()) + inner.size());
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

// Objects, each the member "a" of the one around it.
inline std::string nested_objects(int levels, std::string_view inner = "1") {
  return nested_json(levels, R"({"a":)", "}", inner);
}

}  // namespace velomark::test
