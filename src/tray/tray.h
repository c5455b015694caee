#pragma once
// The tray icon and its menu: "Open Velomark", "Toggle HUD overlay", a separator, "Quit Velomark".
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"
#include "core/tray_backend.h"

namespace velomark {

inline constexpr std::string_view kTrayId = "velomark";
inline constexpr std::string_view kTrayTooltipWaiting = "Velomark \u00b7 waiting for telemetry";
inline constexpr std::string_view kTrayItemOpen = "open";
inline constexpr std::string_view kTrayItemHud = "hud";
inline constexpr std::string_view kTrayItemQuit = "quit";

// Starts work on the task runtime without waiting for it (spawn_task by default).
using TaskSpawner = std::function<void(std::function<void()>)>;

// The tray's id, tooltip, menu and icon; the menu opens on a right click only.
TraySpec tray_spec(std::optional<TrayIconImage> icon);

// Builds the tray icon and routes its events to the handlers below. Called once at start.
Result<void> setup_tray(std::shared_ptr<AppHandle> app, TrayBackend& backend, std::optional<TrayIconImage> icon,
                        TaskSpawner spawn = {});

// A left-button click, on its release, brings the main window back; every other event is ignored.
void on_tray_icon_click(AppHandle& app, const TrayIconEvent& event);

// open: show the main window; hud: toggle the HUD window in a task (its result dropped);
// quit: exit with code 0; any other id: nothing.
void on_tray_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view item_id, const TaskSpawner& spawn);

}  // namespace velomark
