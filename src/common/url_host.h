#pragma once
// Hosts named in URLs, and whether one is this computer.
#include <optional>
#include <string>
#include <string_view>

namespace velomark {

// The authority of a scheme://authority/... URL: the text up to the first "/", "?" or "#". Nothing
// without "://", and nothing when the authority holds a "\": a browser ends the host there (in
// http, https, ws and wss URLs), libcurl and Beast do not, so no reading of that host is safe.
std::optional<std::string_view> url_authority(std::string_view url);

// The host of the authority (user info and port removed, IPv6 brackets kept off); empty when the
// URL has no authority by the rule above.
std::string url_host(std::string_view url);

// 127.0.0.0/8, ::1 and localhost, in any letter case and with or without a final dot: hosts that
// plain http or ws never leaves this computer for.
bool is_loopback_host(std::string_view host);

}  // namespace velomark
