#pragma once
// The account and server a sync pass runs for, as they were when it began. Linking another account,
// signing out and changing the server all move one of them; a pass that sees the move stops
// before its next request and marks nothing more.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/generation.h"
#include "db/db_handle.h"

namespace velomark {

inline constexpr std::string_view kSyncStoppedText = "the cloud account changed during the sync";

struct SyncAccount {
  const Generation* link_generation = nullptr;
  uint64_t generation = 0;
  std::string stored_token;  // the cloud_token text as stored (sealed)
  std::string token;         // the same, opened
  std::string base_url;      // cloud_url, or the built-in server
};

// The link generation first, then the token and the server under one hold of the DbHandle. Nothing
// without a token (absent, empty, unopenable) or when the DbHandle is broken.
std::optional<SyncAccount> read_sync_account(CloudState& cloud);

// Whether no sign-in or sign-out started since and the stored token and server are still the
// account's. The caller holds the DbHandle. Throws DbError.
bool sync_account_is_current(const SyncAccount& account, Connection& conn);

// The same, taking the DbHandle itself; false when it is broken or the read fails.
bool sync_account_is_current(const SyncAccount& account, DbHandle& db);

}  // namespace velomark
