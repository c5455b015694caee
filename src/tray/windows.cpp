/*
 * Holds the options of both windows and turns show, toggle and close requests into calls on the
 * application. It keeps no state: whether a window exists is asked anew on each request. The tray
 * and a second start share show_main_window.
 */
#include "tray/windows.h"

namespace velomark {

WindowOptions main_window_options() {
  WindowOptions w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = "Velomark";
  w.width = 1440;
  w.height = 900;
  w.min_width = 1100;
  w.min_height = 700;
  return w;
}

WindowOptions hud_window_options() {
  WindowOptions w;
  w.label = std::string(kOverlayWindowLabel);
  w.page = "overlay";
  w.title = "Velomark HUD";
  w.width = 460;
  w.height = 200;
  w.min_width = 320;
  w.min_height = 140;
  w.resizable = true;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

void show_main_window(AppHandle& app) {
  if (!app.has_window(kMainWindowLabel)) return;
  (void)app.show_window(kMainWindowLabel);
  (void)app.unminimize_window(kMainWindowLabel);
  (void)app.focus_window(kMainWindowLabel);
}

Result<bool> toggle_overlay(AppHandle& app) {
  if (app.has_window(kOverlayWindowLabel)) {
    // A failed close returns its error from here, so false is answered only after the request
    // succeeded.
    VELOMARK_TRY_VOID(app.close_window(kOverlayWindowLabel));
    return false;
  }
  VELOMARK_TRY_VOID(app.create_window(hud_window_options()));
  return true;
}

CloseDecision on_main_window_close(AppHandle& app, std::string_view label, const std::atomic<bool>* close_to_tray) {
  // The null test must precede the load. Relaxed order is enough, as only the flag's own value is
  // used.
  bool to_tray = close_to_tray && close_to_tray->load(std::memory_order_relaxed);
  // Any other window may close even with close-to-tray on.
  if (label == kMainWindowLabel && to_tray) {
    (void)app.hide_window(label);
    return CloseDecision::Prevent;
  }
  return CloseDecision::Allow;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  show_main_window(app);
}

}  // namespace velomark
