#pragma once
// The cloud side's shared state: one per process, created at start-up and shared by the sync worker,
// the sign-in threads, the live threads and the cloud commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/app_handle.h"
#include "common/generation.h"
#include "common/locked_cell.h"
#include "core/cross_thread_state.h"
#include "db/db_handle.h"

namespace velomark {

// A sign-in that waits for the user's confirmation in the browser.
struct DeviceLink {
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  int64_t expires_at = 0;  // Unix ms
};

// The account status as the web interface sees it (members in their JSON order).
struct CloudStatus {
  std::string url;
  bool connected = false;
  std::optional<std::string> email;
  int64_t pending = 0;
  bool syncing = false;
  std::optional<int64_t> last_sync_at;
  std::optional<std::string> error;
  std::optional<DeviceLink> link;
  uint32_t live_viewers = 0;
};

struct CloudState {
  CloudState(std::shared_ptr<AppHandle> app_handle, DbHandlePtr db_handle, CrossThreadStatePtr shared_state)
      : app(std::move(app_handle)), db(std::move(db_handle)), shared(std::move(shared_state)) {}

  std::shared_ptr<AppHandle> app;
  DbHandlePtr db;
  // The application state's: the sync wake-up, the recorder notes and the live values.
  CrossThreadStatePtr shared;
  // Never held together with the DbHandle.
  LockedCell<CloudStatus> status;
  // Raised by every sign-in attempt and by a sign-out; a poll thread runs only while it keeps its own
  // value, and a raise wakes it at once.
  Generation link_generation;
};

using CloudStatePtr = std::shared_ptr<CloudState>;

}  // namespace velomark
