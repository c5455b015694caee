#pragma once
// The desktop shell: the bridge server, the windows of one frontend (native or browser), the typed
// state store and event emission to every window. It is the program's AppHandle.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>

#include "common/app_handle.h"
#include "common/result.h"
#include "common/version.h"
#include "core/command.h"
#include "shell/embedded_assets.h"
#include "shell/window.h"

namespace velomark {

class BridgeServer;
class Shell;

// Runs once on the main thread after the main window exists (still hidden); an error ends start-up.
using SetupStep = std::function<Result<void>(Shell& shell)>;

struct ShellConfig {
  std::string product_name = "Velomark";
  std::string version = kVersion;
  std::string identifier = "app.velomark.desktop";
  WindowOptions main_window;
  std::span<const EmbeddedFile> assets;
  CommandHandler command_handler;
  SetupStep setup;
  // The window-event handler for close requests; none: every close goes ahead.
  CloseRequestHandler on_close_request;
};

enum class FrontendChoice { Auto, Native, Browser };

// VELOMARK_SHELL=browser|native; else native when DISPLAY or WAYLAND_DISPLAY is set, browser without.
FrontendChoice frontend_from_environment();

class Shell final : public AppHandle, public std::enable_shared_from_this<Shell> {
 public:
  // Starts the bridge server and the frontend (Auto falls back to the browser without a display).
  static Result<std::shared_ptr<Shell>> build(ShellConfig config, FrontendChoice choice);
  ~Shell() override;

  // Opens the main window hidden and runs the setup step; when it succeeds, shows the main window
  // (unless a hide request came during setup) or prints "Velomark UI: <address>" for a browser, and
  // runs the event loop until exit. A failed setup writes "Failed to setup app: <error>" to standard
  // error, shows nothing and answers 1.
  int run();

  // AppHandle; every method may be called from any thread.
  void emit(std::string_view event, std::string_view payload_json) override;
  bool has_listener(std::string_view event) override;
  bool has_window(std::string_view label) override;
  Result<void> create_window(const WindowOptions& options) override;
  Result<void> show_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> close_window(std::string_view label) override;
  Result<void> start_window_drag(std::string_view label) override;
  Result<std::optional<std::string>> save_file_dialog(const SaveDialogOptions& options) override;
  Result<void> open_link(std::string_view url) override;
  void set_tray_tooltip(std::string_view text) override;
  void exit(int code) override;

  // Where set_tray_tooltip goes once start-up has built the tray icon.
  void set_tray_tooltip_sink(std::function<void(std::string_view text)> sink);
  // Replaces the close-request handler (the window-event handler of start-up).
  void set_close_request_handler(CloseRequestHandler handler);

  // Typed state store: one value per type, kept until the process ends.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lk(state_mu_);
    state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lk(state_mu_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  const ShellConfig& config() const { return config_; }
  std::string_view frontend_name() const;
  uint16_t port() const;
  const std::string& key() const;
  // http://127.0.0.1:PORT/<page>#key=KEY
  std::string browser_url(std::string_view page) const;

 private:
  explicit Shell(ShellConfig config);

  ShellConfig config_;
  std::unique_ptr<BridgeServer> server_;
  std::unique_ptr<Frontend> frontend_;
  mutable std::mutex state_mu_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::mutex startup_mu_;
  bool starting_ = true;
  std::set<std::string> hidden_during_startup_;
  std::mutex tray_mu_;
  std::shared_ptr<std::function<void(std::string_view)>> tooltip_sink_;
};

}  // namespace velomark
