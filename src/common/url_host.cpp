/*
 * Cuts the host out of a URL and tells whether a host is this computer. url_host builds on
 * url_authority and returns the host in its original letter case; is_loopback_host lowers its own
 * copy and resolves no names.
 */
#include "common/url_host.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace velomark {

std::optional<std::string_view> url_authority(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('\\') != std::string_view::npos) return std::nullopt;
  return rest;
}

std::string url_host(std::string_view url) {
  const auto authority = url_authority(url);
  if (!authority) return {};
  std::string_view rest = *authority;
  // The last "@" ends the user info: "a@b@host" gives "host".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    // In "[::1]:80" the bracket closes at 4, so 3 characters are kept; without a closing bracket
    // everything after "[" is.
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(std::string_view host) {
  std::string h(host);
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace velomark
