#include "cloud/sync_worker.h"

#include <cstdlib>
#include <thread>

#include "cloud/cloud_client.h"
#include "cloud/cloud_status.h"
#include "cloud/sign_out.h"
#include "cloud/sync_account.h"
#include "cloud/sync_pass.h"
#include "common/time.h"

namespace velomark {

namespace {

void knob(const char* name, std::chrono::milliseconds& out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return;
  char* end = nullptr;
  const long long ms = std::strtoll(v, &end, 10);
  if (end && *end == '\0' && ms >= 0) out = std::chrono::milliseconds(ms);
}

}  // namespace

SyncSchedule SyncSchedule::from_env() {
  SyncSchedule s;
  knob(kEnvSyncFirstDelayMs, s.first_delay);
  knob(kEnvSyncIntervalMs, s.interval);
  knob(kEnvSyncSettleMs, s.settle);
  return s;
}

void cloud_sync_attempt(CloudState& cloud) {
  DbHandle& db = *cloud.db;
  auto account = read_sync_account(cloud);
  if (!account) return;

  if (auto kept = cloud.status.lock()) (*kept)->syncing = true;
  refresh_cloud_status(cloud);

  SyncPassOutcome outcome;
  {
    CloudClient client = make_cloud_client(account->base_url, account->token);
    outcome = cloud_sync_pass(db, client, *account, cloud.shared->recorder_notes);
  }
  const bool refused = outcome.error && outcome.error->kind == ErrorKind::Unauthorized;
  // A refusal speaks for the stored account only while it still holds the refused token.
  const bool signed_out = refused && forget_refused_token(db, account->token);
  // A pass for an account that is no longer the stored one has nothing to tell about the current one.
  const bool moved = outcome.stopped || (refused && !signed_out);

  if (auto kept = cloud.status.lock()) {
    CloudStatus& s = **kept;
    s.syncing = false;
    if (moved) {
      // The error and the last sync time stay as they were.
    } else if (outcome.ok()) {
      s.last_sync_at = static_cast<int64_t>(now_unix_ms());
      if (outcome.refused.empty())
        s.error.reset();
      else
        s.error = refused_laps_text(outcome.refused);
    } else if (signed_out) {
      set_signed_out_error(s);
    } else {
      s.error = outcome.error->message;
    }
  }
  refresh_cloud_status(cloud);
}

void cloud_sync_worker(CloudStatePtr cloud, SyncWakeReceiver receiver, SyncSchedule schedule) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point due = Clock::now() + schedule.first_delay;
  for (;;) {
    SyncWake wake;
    const RecvStatus got = receiver.recv_deadline(due, wake);
    if (got == RecvStatus::Disconnected) return;
    if (got == RecvStatus::Ok) {
      std::this_thread::sleep_for(schedule.settle);
      while (receiver.try_recv()) {}
    }
    cloud_sync_attempt(*cloud);
    due = Clock::now() + schedule.interval;
  }
}

}  // namespace velomark
