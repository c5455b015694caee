#pragma once
// What a live connection needs, read fresh from the settings for each attempt.
#include <optional>
#include <string>
#include <string_view>

#include "db/db_handle.h"

namespace velomark {

struct LiveCredentials {
  std::string base_url;
  std::string token;       // never empty
  std::string account_id;  // never empty
};

// cloud_url (or `default_url` when absent or empty), cloud_token, cloud_user_id, each read under
// its own short hold of the lock. Nothing without a token or an account id; a failed read is absent.
std::optional<LiveCredentials> read_live_credentials(DbHandle& db, std::string_view default_url);

// https:// -> wss://, then http:// -> ws:// (first occurrence of each), then
// "/api/live/<account>?role=<role>" with the account id as stored.
std::string live_ws_url(std::string_view base_url, std::string_view account_id, std::string_view role);

}  // namespace velomark
