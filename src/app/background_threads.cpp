/*
 * Creates the cloud state and starts the two detached threads that work on it. The wake channel
 * joins them to the rest: its sender goes into the shared state, its receiver to the sync thread
 * alone. Each thread gets its own copy of the state pointer, so the state outlives the caller.
 */
#include <chrono>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "cloud/cloud_status.h"
#include "cloud/sync_worker.h"
#include "common/thread_name.h"
#include "live_stream/live_source.h"

namespace velomark {

namespace {

void cloud_sync_thread_body(CloudStatePtr cloud, SyncWakeReceiver receiver) {
  set_thread_name(kThreadCloudSync);
  cloud_sync_worker(std::move(cloud), std::move(receiver));
}

void live_stream_thread_body(CloudStatePtr cloud) {
  set_thread_name(kThreadLiveStream);
  live_source_thread(cloud->db, cloud->shared->live, std::string(kBuiltInCloudUrl));
}

}  // namespace

Result<CloudStatePtr> start_background_threads(std::shared_ptr<AppHandle> app, DbHandlePtr db,
                                               CrossThreadStatePtr shared) {
  auto cloud = std::make_shared<CloudState>(std::move(app), std::move(db), std::move(shared));

  auto [sender, receiver] = make_channel<SyncWake>();
  // Set once; a later call keeps the first sender and drops this one.
  (void)cloud->shared->sync_wake_sender.set(std::move(sender));

  try {
    std::thread(cloud_sync_thread_body, cloud, std::move(receiver)).detach();
  } catch (const std::system_error&) {
    return Error{"spawn cloud sync thread"};
  }
  // The sync thread is already detached here: if this spawn fails, it keeps running and only the
  // returned error tells the caller.
  try {
    std::thread(live_stream_thread_body, cloud).detach();
  } catch (const std::system_error&) {
    return Error{"spawn live stream thread"};
  }
  return cloud;
}

}  // namespace velomark
