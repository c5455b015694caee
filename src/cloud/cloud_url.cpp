/*
 * Reads the cloud base URL from the settings with a built-in fallback, trims it, and decides by
 * scheme and host whether a token may go to it.
 */
#include "cloud/cloud_url.h"

#include "cloud/cloud_status.h"
#include "common/url_host.h"
#include "db/settings.h"

namespace velomark {

std::string stored_cloud_url(DbHandle& db) {
  auto url = get_setting_locked(db, kSettingCloudUrl);
  return url ? *url : std::string(kBuiltInCloudUrl);
}

std::string stored_cloud_url(Connection& conn) {
  auto url = get_setting(conn, kSettingCloudUrl);
  return url && !url->empty() ? *url : std::string(kBuiltInCloudUrl);
}

std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

bool may_carry_token(std::string_view base_url) {
  if (base_url.substr(0, 8) == "https://") return true;
  if (base_url.substr(0, 7) == "http://") return is_loopback_host(url_host(base_url));
  return false;
}

}  // namespace velomark
