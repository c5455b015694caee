#pragma once
// What the rest of the program may ask of the desktop shell. The shell implements it; tests use fakes.
// Every method may be called from any thread: the shell carries window requests over to the window
// system's own thread and waits for their outcome there.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velomark {

// Everything that is asked of a window when it is built. Sizes are logical pixels.
struct WindowOptions {
  std::string label;  // "main", "overlay"
  std::string page;   // path on the program's own web server: "index.html", "overlay"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool transparent = false;  // the window and its web view
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focused = true;
};

struct FileFilter {
  std::string name;                     // "CSV"
  std::vector<std::string> extensions;  // {"csv"}
};

struct SaveDialogOptions {
  std::string default_path;  // a file name, or a path whose folder the dialog opens in
  std::vector<FileFilter> filters;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event with its JSON payload text to every connected window. Failures are dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Whether a window would receive `event` now, so that a payload nobody gets need not be built.
  // Shells that cannot tell answer true.
  virtual bool has_listener(std::string_view /*event*/) { return true; }

  // Windows, known by label. In the browser frontend a window is the set of connected pages with
  // that label. The default forms are those of a shell without windows.
  virtual bool has_window(std::string_view /*label*/) { return false; }
  virtual Result<void> create_window(const WindowOptions& /*options*/) { return no_windows(); }
  virtual Result<void> show_window(std::string_view /*label*/) { return no_windows(); }
  virtual Result<void> unminimize_window(std::string_view /*label*/) { return no_windows(); }
  virtual Result<void> focus_window(std::string_view /*label*/) { return no_windows(); }
  virtual Result<void> hide_window(std::string_view /*label*/) { return no_windows(); }
  // Asks the window to close; it closes after the call returns.
  virtual Result<void> close_window(std::string_view /*label*/) { return no_windows(); }
  // Starts moving the window with the pointer (the HUD window has no title bar to drag).
  virtual Result<void> start_window_drag(std::string_view /*label*/) { return no_windows(); }

  // The native save dialog: the chosen path, or nullopt when the user cancelled.
  virtual Result<std::optional<std::string>> save_file_dialog(const SaveDialogOptions& /*options*/) {
    return Error{"This shell has no file dialogs"};
  }

  // Opens a web link with the user's default browser. Whether the browser managed is not known.
  virtual Result<void> open_link(std::string_view /*url*/) { return Error{"This shell cannot open links"}; }

  // The tray icon's tooltip (the processor refreshes it once a second). Without a tray: nothing.
  virtual void set_tray_tooltip(std::string_view /*text*/) {}

  // Ends the event loop and the process with `code`. Never returns to a caller on the loop's
  // thread before the loop has been asked to stop; callers must not rely on running on afterwards.
  virtual void exit(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  }

 protected:
  static Result<void> no_windows() { return Error{"This shell has no windows"}; }
};

}  // namespace velomark
