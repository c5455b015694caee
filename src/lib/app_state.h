#pragma once
// The one application state shared by all commands; registered in the shell's state store by
// app_setup and kept until the process ends.
#include <atomic>
#include <memory>
#include <string>

#include "cloud/cloud_state.h"
#include "db/db_handle.h"
#include "listener/listener_control.h"

namespace velomark {

struct AppState {
  // The data folder as display text (parts that are not valid Unicode replaced). Never changed.
  std::string data_dir;
  DbHandlePtr db;
  CloudStatePtr cloud;
  // The running intake's control record behind the listener lock; present once start-up finished.
  // Take it after releasing the DbHandle and before the status or capture lock.
  ListenerSlot listener;
  // Whether closing the main window hides it. Relaxed loads and stores.
  std::atomic<bool> close_to_tray{true};
};

using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace velomark
