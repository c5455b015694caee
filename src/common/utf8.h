#pragma once
// UTF-8 text: validation, decoding, lossy repair, trimming of Unicode white space and upper case.
#include <cstddef>
#include <string>
#include <string_view>

namespace velomark::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// One step of decoding. A well-formed sequence gives its code point and length; anything else gives
// `valid == false` and the length of its maximal subpart (at least 1), the bytes that one
// replacement character stands for.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes at s[i] (i < s.size()). Overlong forms, surrogates and values past U+10FFFF are not valid.
Decoded decode(std::string_view s, std::size_t i) noexcept;

bool is_valid(std::string_view s) noexcept;

// `bytes` with every maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the encoding of `cp`; surrogates and values past U+10FFFF are written as U+FFFD.
void append(std::string& out, char32_t cp);

// The first `count` code points of valid UTF-8 text, never splitting one.
std::string_view prefix(std::string_view s, std::size_t count) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// `s` without Unicode white space at either end. Bytes that are not well-formed UTF-8 are never
// white space.
std::string_view trim_white_space(std::string_view s) noexcept;

// Appends the upper case of `cp` for Basic Latin, Latin-1 and Latin Extended-A (ß becomes "SS");
// other code points are appended as they are.
void append_upper(std::string& out, char32_t cp);

}  // namespace velomark::utf8
