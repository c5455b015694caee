#pragma once
// The body of the "cloud-sync" thread: a sync attempt 5 s after start, 60 s after every attempt and
// 2 s after a wake-up (wake-ups within those 2 s merge into one attempt).
#include <chrono>

#include "cloud/cloud_state.h"
#include "core/sync_wake.h"

namespace velomark {

// Test knobs (milliseconds), read when the worker starts; the program's defaults otherwise.
inline constexpr const char* kEnvSyncFirstDelayMs = "VELOMARK_SYNC_FIRST_DELAY_MS";
inline constexpr const char* kEnvSyncIntervalMs = "VELOMARK_SYNC_INTERVAL_MS";
inline constexpr const char* kEnvSyncSettleMs = "VELOMARK_SYNC_SETTLE_MS";

struct SyncSchedule {
  std::chrono::milliseconds first_delay{5'000};
  std::chrono::milliseconds interval{60'000};
  std::chrono::milliseconds settle{2'000};

  // The defaults with any knob from the environment applied.
  static SyncSchedule from_env();
};

// One attempt: skipped silently without a token; otherwise syncing true (emitted), the pass,
// the 401 rule, the outcome in the kept status (emitted).
void cloud_sync_attempt(CloudState& cloud);

// Runs until every sending end of the channel is gone.
void cloud_sync_worker(CloudStatePtr cloud, SyncWakeReceiver receiver,
                       SyncSchedule schedule = SyncSchedule::from_env());

}  // namespace velomark
