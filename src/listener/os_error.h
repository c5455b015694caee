#pragma once
#include <string>

namespace velomark {

// The system's message for an errno value followed by " (os error N)",
// e.g. "Address already in use (os error 98)".
std::string os_error_text(int code);

}  // namespace velomark
