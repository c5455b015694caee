#pragma once
// Showing, hiding, opening and closing the program's windows: the main window, the HUD window that
// toggle_overlay opens and closes, the close-to-tray rule and the hand-over of a second start.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/result.h"

namespace velomark {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kOverlayWindowLabel = "overlay";

// The main window as the shell creates it at start.
WindowOptions main_window_options();
// The HUD window: "Velomark HUD", 460 x 200 (at least 320 x 140), resizable, transparent, without
// decorations or shadow, always on top, not in the taskbar.
WindowOptions hud_window_options();

// Shows, unminimizes and focuses the main window, in that order; each failure is ignored and
// does not stop the next request. Without a main window nothing happens.
void show_main_window(AppHandle& app);

// Closes the HUD window when it exists (false), else builds it (true). The close request's or
// the build's failure text is the error.
Result<bool> toggle_overlay(AppHandle& app);

enum class CloseDecision { Allow, Prevent };

// The handler of a window's close request. `close_to_tray` is the flag of the registered
// application state, null before start-up registered it (then the close goes ahead).
// The main window with close-to-tray on is hidden instead of closed.
CloseDecision on_main_window_close(AppHandle& app, std::string_view label, const std::atomic<bool>* close_to_tray);

// A second start of the program handed over: bring the main window back. Its arguments and
// working folder are ignored ("--minimized" among them too).
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velomark
