#pragma once
// Percent-decoding of URL parts.
#include <optional>
#include <string>
#include <string_view>

namespace velomark {

// Percent-decoding; "+" is a blank only when `plus_is_space` (query values). Nothing when a "%" is
// not followed by two hex digits.
std::optional<std::string> url_decode(std::string_view s, bool plus_is_space);

}  // namespace velomark
