/*
 * Runs one account request of the web interface against the stored cloud URL and hands back the
 * answer whatever its status. run_cloud_request looks up the token unless the request is
 * anonymous, shapes the body by method, and answers an error when the cloud's reply could not be
 * read. It does not check the path itself, so is_api_path has to be asked before it is called.
 */
#include "cloud/forward_request.h"

#include "cloud/cloud_status.h"
#include "cloud/cloud_url.h"
#include "cloud/sign_out.h"
#include "common/json_value_writer.h"
#include "common/json_writer.h"
#include "common/url_decode.h"
#include "db/settings.h"

namespace velomark {

namespace {

std::string indented(const nlohmann::json& body) {
  std::string text;
  JsonWriter w(text, 2);
  write_json_value(w, body);
  return text;
}

// A "." or ".." segment, with "\" taken for "/" as browsers and many servers do: such a path
// would leave the API on the server.
bool has_dot_segment(std::string_view path) {
  // For "/api/../x" the segments are "", "api" and "..", and the third ends the search. Empty
  // segments are passed over.
  while (true) {
    const size_t end = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, end);
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) return false;
    path.remove_prefix(end + 1);
  }
}

}  // namespace

bool is_api_path(std::string_view path) {
  if (path.size() < 5 || path.substr(0, 5) != "/api/") return false;
  // Judged as the server may read it: escapes such as %2e decoded first.
  const auto decoded = url_decode(path.substr(0, path.find_first_of("?#")), false);
  // A path that does not decode is refused. "/api/%2e%2e/x" becomes "/api/../x" and fails on its
  // dot segment, while dots after "?" or "#" do not count.
  return decoded && !has_dot_segment(*decoded);
}

bool is_anonymous_path(std::string_view path) {
  const std::string_view bare = path.substr(0, path.find_first_of("?#"));
  return bare == "/api/events" || bare == "/api/errors";
}

Result<CloudAnswer> run_cloud_request(CloudState& cloud, const ForwardedRequest& request) {
  DbHandle& db = *cloud.db;
  // The path alone is enough, so a report goes out without a token even when the caller left the
  // flag unset.
  const bool anonymous = request.anonymous || is_anonymous_path(request.path);
  const std::string base = stored_cloud_url(db);
  std::optional<std::string> token;
  if (!anonymous) token = get_setting_locked(db, kSettingCloudToken);
  CloudClient client = make_cloud_client(base, token);

  CloudRequest r;
  r.method = request.method;
  r.path = request.path;
  const bool has_body = !request.body.is_null();
  if (request.method == "GET") {
    // A body is not sent with GET.
  } else if (request.method == "POST") {
    r.content_type = std::string(kCloudJsonType);
    r.body = indented(request.body);  // "null" without a body
  } else if (request.method == "PUT" || request.method == "PATCH" || request.method == "DELETE") {
    if (!anonymous) r.bearer = BearerRule::Always;
    if (has_body) {
      r.content_type = std::string(kCloudJsonType);
      r.body = indented(request.body);
    } else if (request.method != "DELETE") {
      r.body = std::string();  // Content-Length: 0
    }
  } else {
    return Error{std::string(kUnsupportedMethodPrefix) + request.method};
  }

  VELOMARK_TRY(answer, cloud_send(client, r));
  if (answer->unread) return Error{std::string(kCantReachPrefix) + *answer->unread};

  // A request sent without a token never gets past the second test, so its 401 leaves the account
  // alone. The status changes only if forget_refused_token answers true.
  if (answer->status == 401 && client.token && forget_refused_token(db, *client.token)) {
    // The lock ends with this statement, as refresh_cloud_status needs it again.
    if (auto kept = cloud.status.lock()) set_signed_out_error(**kept);
    refresh_cloud_status(cloud);
  }
  return answer;
}

std::string cloud_answer_json(const CloudAnswer& answer) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("status").integer(answer.status);
  w.key("body").string(answer.body);
  w.end_object();
  return out;
}

}  // namespace velomark
