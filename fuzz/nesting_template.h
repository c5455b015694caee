#pragma once
// Fuzz inputs as JSON templates that reach depths far past any bound: each '(' opens kRepeat
// levels at once ('[' or '{"k":' by the byte's parity), each ')' closes the last kRepeat openings,
// any other byte is copied. Short inputs thus nest many thousands of levels deep.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace velomark::fuzz {

inline constexpr int kRepeat = 1000;

// The expanded text; `deepest` gets the deepest nesting the openings reached (openings inside a
// JSON string count too, so only a template without quotes tells the real depth).
inline std::string expand_nesting(std::string_view in, int& deepest) {
  std::string out;
  std::string closers;
  int depth = 0;
  deepest = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '(' || c == ')') {
      const bool objects = (i & 1) != 0;
      for (int k = 0; k < kRepeat; ++k) {
        if (c == '(') {
          out += objects ? "{\"k\":" : "[";
          closers += objects ? '}' : ']';
          ++depth;
        } else if (!closers.empty()) {
          out += closers.back();
          closers.pop_back();
          --depth;
        }
      }
      deepest = std::max(deepest, depth);
    } else {
      out += c;
    }
  }
  return out;
}

// The expanded text of a fuzzer's input.
inline std::string expand_nesting(const std::uint8_t* data, std::size_t size) {
  int deepest = 0;
  return expand_nesting(std::string_view(reinterpret_cast<const char*>(data), size), deepest);
}

}  // namespace velomark::fuzz
