#pragma once
// Percent-decoding of paths and query members as the fake cloud's routes read them.
#include <string>

namespace velomark::fake {

// "%41" becomes "A"; a "%" without two hexadecimal digits stays; with `plus_is_space` (query
// members) "+" becomes a space.
std::string url_decode(const std::string& s, bool plus_is_space = false);

}  // namespace velomark::fake
