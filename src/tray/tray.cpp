/*
 * Describes the tray icon and turns its events into window requests or the program's exit.
 * setup_tray gives the backend the spec and two handlers, each of which locks its weak reference
 * to the application per event and passes a live one on. The menu handler also carries the spawner
 * that starts the HUD toggle.
 */
#include "tray/tray.h"

#include <cstdio>
#include <cstdlib>

#include "common/task_runtime.h"
#include "tray/windows.h"

namespace velomark {

TraySpec tray_spec(std::optional<TrayIconImage> icon) {
  TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = std::string(kTrayTooltipWaiting);
  spec.menu = {
      {std::string(kTrayItemOpen), "Open Velomark"},
      {std::string(kTrayItemHud), "Toggle HUD overlay"},
      {"", "", true},
      {std::string(kTrayItemQuit), "Quit Velomark"},
  };
  spec.menu_on_left_click = false;
  spec.icon = std::move(icon);
  return spec;
}

void on_tray_icon_click(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayButton::Left &&
      event.state == TrayButtonState::Up)
    show_main_window(app);
}

void on_tray_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view item_id, const TaskSpawner& spawn) {
  if (item_id == kTrayItemOpen) {
    show_main_window(*app);
  } else if (item_id == kTrayItemHud) {
    // Never build a window inside the event handler itself: the toggle runs as a task.
    auto task = [app] { (void)toggle_overlay(*app); };
    // setup_tray's default spawner is empty, and calling an empty std::function would throw.
    if (spawn)
      spawn(task);
    else
      spawn_task(task);
  } else if (item_id == kTrayItemQuit) {
    app->exit(0);
  }
}

Result<void> setup_tray(std::shared_ptr<AppHandle> app, TrayBackend& backend, std::optional<TrayIconImage> icon,
                        TaskSpawner spawn) {
  TrayHandlers handlers;
  // A shared pointer in the handlers would keep the application alive for as long as they exist.
  std::weak_ptr<AppHandle> weak = app;
  handlers.on_icon = [weak](const TrayIconEvent& e) {
    if (auto a = weak.lock()) on_tray_icon_click(*a, e);
  };
  handlers.on_menu = [weak, spawn = std::move(spawn)](std::string_view id) {
    if (auto a = weak.lock()) {
      on_tray_menu_event(a, id, spawn);
    } else if (id == kTrayItemQuit) {
      // _Exit runs no exit handlers and need not flush stdio, so the streams are flushed first.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  };
  return backend.build(tray_spec(std::move(icon)), std::move(handlers));
}

}  // namespace velomark
