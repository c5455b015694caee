/*
 * Decodes in a single pass, so a decoded character is not read again: "%2541" gives "%41", not
 * "A".
 */
#include "fake_cloud/server/url_text.h"

#include <cctype>

namespace velomark::fake {

std::string url_decode(const std::string& s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The raw character is tested, so "%2B" stays a plus even with plus_is_space.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += plus_is_space && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace velomark::fake
