#include <chrono>
#include <system_error>
#include <thread>

#include "core/sync_wake.h"
#include "cloud/sync_worker.h"
#include "common/thread_name.h"
#include "app/app.h"

namespace velomark {

namespace {

void cloud_sync_thread_body(CloudStatePtr cloud, SyncWakeReceiver receiver) {
  set_thread_name(kThreadCloudSync);
  cloud_sync_worker(std::move(cloud), std::move(receiver));
}

// Holds the live-stream thread's place: waits for the process to end.
void live_stream_thread_body(CloudStatePtr /*cloud*/) {
  set_thread_name(kThreadLiveStream);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

Result<CloudStatePtr> start_background_threads(std::shared_ptr<AppHandle> app, DbHandlePtr db) {
  auto cloud = std::make_shared<CloudState>(std::move(app), std::move(db));

  auto [sender, receiver] = make_channel<SyncWake>();
  // Set once per process; a later call keeps the first sender and drops this one.
  (void)set_sync_wake_sender(std::move(sender));

  try {
    std::thread(cloud_sync_thread_body, cloud, std::move(receiver)).detach();
  } catch (const std::system_error&) {
    return Error{"spawn cloud sync thread"};
  }
  try {
    std::thread(live_stream_thread_body, cloud).detach();
  } catch (const std::system_error&) {
    return Error{"spawn live stream thread"};
  }
  return cloud;
}

}  // namespace velomark
