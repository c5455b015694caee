#pragma once
// One sync pass: uploads, batch after batch, every session, lap (with its trace), preference and
// deletion record that changed since its last upload, and marks what the server accepted.
#include <cstdint>
#include <optional>
#include <vector>

#include "cloud/cloud_client.h"
#include "cloud/refused_traces.h"
#include "cloud/sync_account.h"
#include "cloud/sync_body.h"
#include "core/recorder_notes.h"
#include "db/db_handle.h"

namespace velomark {

inline constexpr int kSyncLapBatch = 20;
inline constexpr int kSyncSessionBatch = 500;
inline constexpr int kSyncDeletionBatch = 500;

struct SyncPassOutcome {
  uint64_t uploaded_laps = 0;       // traces accepted and marked during this pass
  std::optional<CloudError> error;  // the failure that ended the pass early
  // The account or server moved during the pass: it stopped there (error: kSyncStoppedText).
  bool stopped = false;
  // After a pass that went through: the laps whose traces the cloud refuses for good.
  std::vector<RefusedLap> refused;
  bool ok() const { return !error.has_value(); }
};

// Selects the next batch, without the laps set aside (the caller holds the DbHandle). Throws DbError.
SyncRequest select_sync_batch(Connection& conn);

// Runs until a batch finds nothing pending or something fails; what was marked before a failure
// stays marked. Never holds the DbHandle across a request. Sends and marks only while `account`
// is current: checked with each batch, inside each marking and right before each request goes out.
// A row goes into a request only after its synced_at is set (to just below its updated_at, so it
// stays pending): from then on the cloud may hold it, and deleting it leaves a deletion record.
// A lap whose trace the cloud refuses for good is told to the user in `notes`.
SyncPassOutcome cloud_sync_pass(DbHandle& db, CloudClient& client, const SyncAccount& account, RecorderNotes& notes);

}  // namespace velomark
