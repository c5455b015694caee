#pragma once
// UTF-8 checks for text that arrives from outside the program.
#include <cstddef>
#include <string_view>

namespace velomark {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The first `count` characters (code points) of valid UTF-8 text, never splitting one.
std::string_view utf8_prefix(std::string_view s, size_t count);

}  // namespace velomark
