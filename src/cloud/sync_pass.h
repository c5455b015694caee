#pragma once
// One sync pass: uploads, batch after batch, every session, lap (with its trace), preference and
// deletion record that changed since its last upload, and marks what the server accepted.
#include <cstdint>
#include <optional>

#include "cloud/cloud_client.h"
#include "cloud/sync_body.h"
#include "db/db_handle.h"

namespace velomark {

inline constexpr int kSyncLapBatch = 20;
inline constexpr int kSyncSessionBatch = 500;
inline constexpr int kSyncDeletionBatch = 500;

struct SyncPassOutcome {
  uint64_t uploaded_laps = 0;       // traces accepted and marked during this pass
  std::optional<CloudError> error;  // the failure that ended the pass early
  bool ok() const { return !error.has_value(); }
};

// Selects the next batch (the caller holds the DbHandle). Throws DbError.
SyncRequest select_sync_batch(Connection& conn);

// Runs until a batch finds nothing pending or something fails; what was marked before a failure
// stays marked. Never holds the DbHandle across a request.
SyncPassOutcome cloud_sync_pass(DbHandle& db, CloudClient& client);

}  // namespace velomark
