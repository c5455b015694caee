#pragma once
// The program's entry and start-up.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/app_handle.h"
#include "common/result.h"
#include "core/app_state.h"

namespace velomark {

inline constexpr const char* kMinimizedFlag = "--minimized";

// Builds and runs the application; ends the process when the event loop ends.
[[noreturn]] void run();

// What the setup step needs of the application it sets up.
struct SetupHost {
  std::shared_ptr<AppHandle> app;
  // Registers the application state in the shell's state store.
  std::function<void(AppStatePtr)> manage_state;
  // Builds the tray icon and its menu; empty: no tray.
  std::function<Result<void>()> setup_tray;
  // The process arguments, the program path first.
  std::vector<std::string> args;
};

// The setup step, once, on the main thread: data folder, database, start-up settings, intake,
// background threads, application state, tray, "--minimized". The first failing step's error ends
// start-up.
Result<AppStatePtr> app_setup(const SetupHost& host);

// Creates the CloudState, the sync wake channel (its sender stored once in `shared`) and the
// detached threads "cloud-sync" and "live-stream".
Result<CloudStatePtr> start_background_threads(std::shared_ptr<AppHandle> app, DbHandlePtr db,
                                               CrossThreadStatePtr shared);

// True when one argument is exactly "--minimized" (the program path counts like any argument).
bool has_minimized_flag(std::span<const std::string> args);

}  // namespace velomark
