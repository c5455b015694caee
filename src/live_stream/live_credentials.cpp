/*
 * Reads the address, token and account id for a live connection from the settings, and builds the
 * WebSocket URL that live_connect opens. A missing, empty or unreadable address falls back to the
 * default, while the same in the token or the id yields no credentials, which the source and
 * viewer threads treat as not linked.
 */
#include "live_stream/live_credentials.h"

#include "db/settings.h"

namespace velomark {

namespace {

std::optional<std::string> read_non_empty(DbHandle& db, std::string_view key) {
  try {
    auto v = get_setting_locked(db, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;  // a poisoned lock counts as absent
  }
}

void replace_first(std::string& s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
}

}  // namespace

std::optional<LiveCredentials> read_live_credentials(DbHandle& db, std::string_view default_url) {
  LiveCredentials c;
  auto url = read_non_empty(db, kSettingCloudUrl);
  c.base_url = url ? *url : std::string(default_url);
  auto token = read_non_empty(db, kSettingCloudToken);
  if (!token) return std::nullopt;
  c.token = std::move(*token);
  auto id = read_non_empty(db, kSettingCloudUserId);
  if (!id) return std::nullopt;
  c.account_id = std::move(*id);
  return c;
}

std::string live_ws_url(std::string_view base_url, std::string_view account_id, std::string_view role) {
  std::string url(base_url);
  replace_first(url, "https://", "wss://");
  replace_first(url, "http://", "ws://");
  url += "/api/live/";
  url += account_id;
  url += "?role=";
  url += role;
  return url;
}

}  // namespace velomark
