#include "cloud/sync_worker.h"

#include <cstdlib>
#include <thread>

#include "cloud/cloud_client.h"
#include "cloud/cloud_status.h"
#include "cloud/cloud_url.h"
#include "cloud/sign_out.h"
#include "cloud/sync_pass.h"
#include "common/time.h"
#include "db/settings.h"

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
  auto token = get_setting_locked(db, kSettingCloudToken);
  if (!token) return;
  const std::string base = stored_cloud_url(db);

  if (auto kept = cloud.status.lock()) (*kept)->syncing = true;
  refresh_cloud_status(cloud);

  SyncPassOutcome outcome;
  {
    CloudClient client = make_cloud_client(base, token);
    outcome = cloud_sync_pass(db, client);
  }
  if (outcome.error && outcome.error->is_unauthorized()) (void)forget_refused_token(db, *token);

  if (auto kept = cloud.status.lock()) {
    CloudStatus& s = **kept;
    s.syncing = false;
    if (outcome.ok()) {
      s.last_sync_at = static_cast<int64_t>(now_unix_ms());
      s.error.reset();
    } else if (outcome.error->is_unauthorized()) {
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
