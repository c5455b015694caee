#pragma once
// The system's texts for errno values, and the one write loop the platform code shares.
#include <string>
#include <string_view>

namespace velomark {

// The system's message for an errno value, e.g. "Address already in use".
std::string errno_text(int code);

// The message followed by " (os error N)", e.g. "Address already in use (os error 98)".
std::string os_error_text(int code);

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes. 0 when all is written,
// else the errno of the failure.
int write_fully(int fd, std::string_view bytes);

}  // namespace velomark
