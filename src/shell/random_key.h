#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace velomark {

// 32 random bytes from the operating system as 64 lower-case hexadecimal digits.
Result<std::string> make_bridge_key();

// Compares in time that depends only on the lengths.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace velomark
