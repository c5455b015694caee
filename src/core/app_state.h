#pragma once
// The one application state shared by all commands; registered in the shell's state store by
// app_setup and kept until the process ends. The subsystems it holds are only named here, so that
// every layer above the core can hold the state; a user includes the header of the part it touches.
#include <atomic>
#include <memory>
#include <string>

#include "common/locked_cell.h"
#include "core/cross_thread_state.h"

namespace velomark {

class DbHandle;
struct CloudState;
struct ListenerControl;

// AppState's `listener` member: the running intake's control behind the listener lock; empty until
// start-up finished. Take it before the status or capture lock, never after them. Held by a
// shared_ptr, which can be dropped where the control is only named.
using ListenerSlot = LockedCell<std::shared_ptr<ListenerControl>>;

struct AppState {
  // The data folder as display text (parts that are not valid Unicode replaced). Never changed.
  std::string data_dir;
  std::shared_ptr<DbHandle> db;
  std::shared_ptr<CloudState> cloud;
  // Take it after releasing the DbHandle and before the status or capture lock.
  ListenerSlot listener;
  // Whether closing the main window hides it. Relaxed loads and stores.
  std::atomic<bool> close_to_tray{true};
  // What the threads hand each other; start-up passes it to every thread it starts.
  const CrossThreadStatePtr shared = std::make_shared<CrossThreadState>();
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace velomark
