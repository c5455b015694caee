#pragma once
// The cloud base URL: where it comes from, its normal form and whether a token may travel to it.
#include <string>
#include <string_view>

#include "common/url_host.h"
#include "db/db_handle.h"

namespace velomark {

// The stored cloud_url, or the built-in server when none (or an empty one) is stored. Unchanged:
// trailing "/" are removed only when a client is made.
std::string stored_cloud_url(DbHandle& db);
// The same on a connection whose DbHandle the caller holds. Throws DbError.
std::string stored_cloud_url(Connection& conn);

// `url` without any of its trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view url);

// https:// anywhere, or http:// to a loopback host.
bool may_carry_token(std::string_view base_url);

}  // namespace velomark
