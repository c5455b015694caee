#pragma once
// The one HTTP client of the cloud link: one client per operation (a sync pass, a sign-out, ...),
// never shared between threads or kept past its operation. Every request blocks its thread for at
// most the overall limit, so it is used only on blocking threads and never with a lock held.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/version.h"

namespace velomark {

inline constexpr std::string_view kCloudUserAgent = kUserAgent;
inline constexpr std::string_view kCloudJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kSignedOutText = "signed out, link your account again";
inline constexpr std::string_view kCantReachPrefix = "can't reach the cloud: ";
inline constexpr size_t kMaxAnswerBytes = 10 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kCloudRequestLimit{60'000};
// Redirects followed per request; only to the same scheme, host and port as the request.
inline constexpr int kMaxCloudRedirects = 3;
inline constexpr std::string_view kCrossOriginRedirectText = "the cloud redirected to another address";
// The failure of a request that before_send held back.
inline constexpr std::string_view kRequestWithheldText = "the cloud account changed; the request was not sent";

// Test knobs, read when a client is made: the overall limit in ms, and a CA bundle to trust
// instead of the system's. Peer and host name are always verified.
inline constexpr const char* kEnvCloudTimeoutMs = "VELOMARK_CLOUD_TIMEOUT_MS";
inline constexpr const char* kEnvCloudCaFile = "VELOMARK_CLOUD_CA_FILE";

struct CloudAnswer {
  uint16_t status = 0;
  // UTF-8 text; empty when the body was longer than 10 MiB, not UTF-8, or not read to its end.
  std::string body;
  // Why the body could not be read to its end (cut off, too long); nullopt when it was.
  std::optional<std::string> unread;
};

// Control characters (and DEL) would end a header line early: such a value is never sent.
bool is_header_safe(std::string_view value);
inline constexpr std::string_view kUnsafeTokenText = "the access token holds control characters";

// The verdict on an answer that is not a success: Unauthorized (with kSignedOutText) or a Message.
using CloudError = Error;

class CloudAgent;

struct CloudClient {
  CloudClient(std::string base, std::optional<std::string> tok, std::unique_ptr<CloudAgent> a);
  CloudClient(CloudClient&&) noexcept;
  CloudClient& operator=(CloudClient&&) noexcept;
  ~CloudClient();

  std::string base_url;  // without trailing "/"
  std::optional<std::string> token;
  std::unique_ptr<CloudAgent> agent;
  // Asked right before each request (and each redirected one) goes out, once its connection is
  // made; false sends nothing and fails the request with kRequestWithheldText.
  std::function<bool()> before_send;
};

// Never fails. A token is kept only for https:// servers and http:// to this computer: plain http
// to another host never carries it.
CloudClient make_cloud_client(std::string_view base_url, std::optional<std::string> token);

// POST base + path with `body` written indented by two spaces, Content-Type JSON.
Result<CloudAnswer> cloud_post_json(CloudClient& client, std::string_view path, const nlohmann::json& body);
// The same with a body already written.
Result<CloudAnswer> cloud_post_json_text(CloudClient& client, std::string_view path, std::string body);
// GET base + path.
Result<CloudAnswer> cloud_get(CloudClient& client, std::string_view path);

// How a request carries the token.
enum class BearerRule {
  IfToken,  // "Bearer <token>" when the client holds one, no header otherwise
  Always,   // "Bearer " followed by the token, nothing after the space without one
};

struct CloudRequest {
  std::string method;  // GET, POST, PUT, DELETE
  std::string path;    // begins with "/"
  BearerRule bearer = BearerRule::IfToken;
  std::optional<std::string> content_type;
  std::optional<std::string> body;  // sent with Content-Length (also 0) when present
  bool read_body = true;            // false: the answer body is discarded unread
};

// Any status is an answer; only a missing answer is a failure ("can't reach the cloud: ..."). A
// redirect (301, 302, 303, 307, 308) to the request's own origin is followed, at most
// kMaxCloudRedirects times: 307 and 308 keep method and body, 303 (and 301 or 302 after a POST)
// go on as GET without a body. A redirect elsewhere is never followed: kCrossOriginRedirectText.
Result<CloudAnswer> cloud_send(CloudClient& client, const CloudRequest& request);

// Success (nullopt) for 200..299; Unauthorized for 401; otherwise "cloud answered N: " and the
// first 200 characters of the body.
std::optional<CloudError> check_cloud_status(uint16_t status, std::string_view body);
std::string cloud_error_message(const CloudError& error);

// The proxy the environment names (ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy: the first usable URL), and the NO_PROXY (or no_proxy) list.
std::optional<std::string> cloud_proxy_from_env();
std::optional<std::string> cloud_no_proxy_from_env();

}  // namespace velomark
