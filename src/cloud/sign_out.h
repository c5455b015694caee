#pragma once
// Unlinking the account and choosing another cloud server.
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/result.h"

namespace velomark {

inline constexpr std::string_view kCloudUrlSchemeText = "The cloud URL must start with http:// or https://";
inline constexpr std::string_view kCloudUrlPlainHttpText =
    "A plain http:// cloud URL is only allowed for this computer (localhost, 127.0.0.1 or ::1); use https://";
inline constexpr std::string_view kCloudUrlHostText =
    "The cloud URL's host can't be read: write it as https://host or https://host:port";

// Retires any sign-in in progress, tells the server (when a token is stored; its answer and any
// failure are ignored), stores an empty token, clears link and error and emits the status.
// Blocking.
Result<void> cloud_sign_out(CloudState& cloud);

// The URL as it would be stored: trimmed of white space and of every trailing "/"; refused when it
// is not empty and does not start with http:// or https://, is plain http to another computer, or
// names no host that every reader of it agrees on (url_host).
Result<std::string> normalize_cloud_url(std::string_view url);

// Stores an empty token, but only while the stored one is still `refused` (the token a refused
// request carried): a link finished meanwhile keeps its new token. True when it emptied it.
bool forget_refused_token(DbHandle& db, std::string_view refused);

// Signs out from the old server and stores the new one (and an empty cloud_user_id), unless it is
// the current server already. Answers the resulting status. Blocking.
Result<CloudStatus> run_set_cloud_url(CloudState& cloud, std::string_view url);

}  // namespace velomark
