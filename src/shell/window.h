#pragma once
// The frontends that show the program's windows (known by label; built from WindowOptions).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"

namespace velomark {

// Called on the main thread when the user asks to close a window; answer false to refuse the close.
using CloseRequestHandler = std::function<bool(const std::string& label)>;

// All operations may be called from any thread; window work is carried to the main thread and awaited.
class Frontend {
 public:
  virtual ~Frontend() = default;

  virtual std::string_view name() const = 0;
  // Builds a window; fails when the label is taken or the window system refuses.
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> unminimize_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  // Asks the window to close; it goes through the close-request handler like the user's close.
  virtual Result<void> close_window(std::string_view label) = 0;
  virtual Result<void> start_window_drag(std::string_view label) = 0;
  virtual Result<std::optional<std::string>> save_file_dialog(const SaveDialogOptions& options) = 0;
  virtual void set_close_request_handler(CloseRequestHandler handler) = 0;

  // Runs the event loop on the main thread until exit() (or, natively, until the last window closed).
  virtual int run() = 0;
  // Ends the event loop with `code`; from any thread.
  virtual void exit(int code) = 0;
};

struct FrontendContext {
  std::string origin;  // http://127.0.0.1:PORT
  std::string key;
  // Browser frontend: the number of connected pages of a window label, and a way to send an event
  // to those pages only.
  std::function<size_t(std::string_view label)> page_count;
  std::function<void(std::string_view label, std::string_view event, std::string_view payload_json)> emit_to;
};

// The browser frontend: pages in a browser stand for the windows. A window exists while it is being
// opened or while a page with its label is connected; closing one asks its pages to close themselves
// (the event "velomark://close-window" with the label).
std::unique_ptr<Frontend> make_browser_frontend(FrontendContext ctx);

// The native frontend (GTK window + WebKitGTK view) from the window module (shell/native_module.h).
// Fails without the module or without a display.
Result<std::unique_ptr<Frontend>> make_native_frontend(FrontendContext ctx);

// The user script that gives a page of `origin` its bridge object.
std::string bridge_user_script(std::string_view origin, std::string_view key, std::string_view label);

// The address of a window's page on the server: "index.html" is the root.
std::string page_url(std::string_view origin, std::string_view page);

}  // namespace velomark
