#pragma once
// The web interface's account requests, forwarded to the cloud with the stored token, so the token
// never reaches the page.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "common/result.h"

namespace velomark {

inline constexpr std::string_view kOnlyApiPathsText = "Only API paths";
inline constexpr std::string_view kUnsupportedMethodPrefix = "Unsupported method ";

struct ForwardedRequest {
  std::string method;   // GET, POST, PUT, PATCH, DELETE (exact)
  std::string path;     // begins with "/api/"
  nlohmann::json body;  // null: none
  // Sent without any token, and a refusal never signs out: usage events, error reports.
  bool anonymous = false;
};

// At least "/api/" and beginning with it, case-sensitive, with no "." or ".." segment before the
// query (not even percent-encoded, nor between "\" characters) and no broken "%" escape there.
bool is_api_path(std::string_view path);
// The anonymous reports of the web interface.
bool is_anonymous_path(std::string_view path);

// One request and its answer, any status. A 401 to the token the request carried empties that
// token, sets the signed-out error and emits the status. Blocking.
Result<CloudAnswer> run_cloud_request(CloudState& cloud, const ForwardedRequest& request);

// {"status":N,"body":"..."}
std::string cloud_answer_json(const CloudAnswer& answer);

}  // namespace velomark
