#pragma once
// Hosts named in URLs, and whether one is this computer.
#include <string>
#include <string_view>

namespace velomark {

// The host part of a scheme://host[:port]/... URL (user info and port removed, IPv6 brackets kept off).
std::string url_host(std::string_view url);

// 127.0.0.0/8, ::1 and localhost, in any letter case and with or without a final dot: hosts that
// plain http or ws never leaves this computer for.
bool is_loopback_host(std::string_view host);

}  // namespace velomark
