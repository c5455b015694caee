#pragma once
// Text helpers for the name fields of F1 packets.

#include <span>
#include <string>
#include <string_view>

namespace velomark::f1 {

// Decodes bytes as UTF-8, replacing every invalid sequence (maximal subpart)
// with U+FFFD.
std::string utf8_lossy(std::span<const unsigned char> bytes);

// Removes Unicode white space from both ends of a valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace velomark::f1
