#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "db/database.h"
#include "db/settings.h"
#include "listener/listener_control.h"
#include "platform/paths.h"
#include "tray/windows.h"

namespace velomark {

bool has_minimized_flag(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == kMinimizedFlag) return true;
  }
  return false;
}

Result<AppStatePtr> app_setup(const SetupHost& host) {
  // The data folder, created with its parents.
  VELOMARK_TRY(dir, app_data_dir());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return Error{ec.message()};
  // Laps, captures and the cloud token live here: for this user only.
  std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, ec);

  // The database, configured and migrated.
  VELOMARK_TRY(opened, open_database((*dir / kDbFileName).string()));
  Connection conn = std::move(*opened);

  // The two start-up settings, read on the connection before it is shared.
  std::vector<uint16_t> ports;
  bool close_to_tray = true;
  try {
    ports = ports_from_setting(get_setting(conn, kSettingUdpPorts));
    close_to_tray = close_to_tray_from_text(get_setting(conn, kSettingCloseToTray));
  } catch (const DbError& e) {
    return Error{db_error_text(e)};
  }

  // From here on every use goes through the handle's lock.
  auto db = std::make_shared<DbHandle>(std::move(conn));

  // The application state first: the threads get what they share from it.
  auto state = std::make_shared<AppState>();

  // The telemetry intake (before the sync wake sender exists: a lap saved meanwhile wakes nobody;
  // the worker's first pass picks it up).
  ListenerControl listener = start_listeners(host.app, db, state->shared, ports);

  // The cloud and live threads.
  VELOMARK_TRY(cloud, start_background_threads(host.app, db, state->shared));

  // The application state, registered before the tray exists so tray actions find it.
  state->data_dir = path_display_text(*dir);
  state->db = db;
  state->cloud = *cloud;
  {
    auto slot = state->listener.lock();
    if (slot) **slot = std::make_shared<ListenerControl>(std::move(listener));
  }
  state->close_to_tray.store(close_to_tray, std::memory_order_relaxed);
  if (host.manage_state) host.manage_state(state);

  // The tray icon.
  if (host.setup_tray) {
    VELOMARK_TRY_VOID(host.setup_tray());
  }

  // Started minimized: hide the main window; any failure here is ignored.
  if (has_minimized_flag(host.args) && host.app && host.app->has_window(kMainWindowLabel)) {
    (void)host.app->hide_window(kMainWindowLabel);
  }
  return state;
}

}  // namespace velomark
