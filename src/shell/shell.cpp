/*
 * Joins the bridge server and one frontend into a running program and passes window, event and
 * tray calls on to them. build starts the server first, because the frontend needs its origin, key
 * and callbacks, and then picks the native or the browser frontend. run opens the main window
 * hidden, runs the setup step and enters the frontend's event loop. Separate mutexes guard the
 * hide requests made during start-up and the tray tooltip sink.
 */
#include "shell/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "shell/bridge_server.h"
#include "shell/random_key.h"

extern char** environ;

namespace velomark {

// The match is exact and an unknown value is ignored, so "Browser" with a capital falls through to
// the display check. A display variable that is set but empty counts as unset.
FrontendChoice frontend_from_environment() {
  const char* choice = std::getenv("VELOMARK_SHELL");
  if (choice && std::string_view(choice) == "browser") return FrontendChoice::Browser;
  if (choice && std::string_view(choice) == "native") return FrontendChoice::Native;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool has_display = (display && *display) || (wayland && *wayland);
  return has_display ? FrontendChoice::Auto : FrontendChoice::Browser;
}

Shell::Shell(ShellConfig config) : config_(std::move(config)) {}

Shell::~Shell() {
  // Stopped before the members are destroyed, while frontend_ and config_ still exist.
  if (server_) server_->stop();
}

Result<std::shared_ptr<Shell>> Shell::build(ShellConfig config, FrontendChoice choice) {
  VELOMARK_TRY(key, make_bridge_key());
  std::shared_ptr<Shell> shell(new Shell(std::move(config)));

  BridgeServerOptions options;
  options.assets = shell->config_.assets;
  options.handler = shell->config_.command_handler;
  options.key = *key;
  VELOMARK_TRY(server, BridgeServer::start(std::move(options)));
  shell->server_ = std::move(*server);

  // The callbacks hold a bare pointer to the server. That works because frontend_ is declared
  // after server_ and is therefore destroyed first.
  BridgeServer* srv = shell->server_.get();
  FrontendContext ctx;
  ctx.origin = srv->origin();
  ctx.key = srv->key();
  ctx.page_count = [srv](std::string_view label) { return srv->connection_count(label); };
  ctx.emit_to = [srv](std::string_view label, std::string_view event, std::string_view payload) {
    srv->emit_to(label, event, payload);
  };
  if (choice == FrontendChoice::Browser) {
    shell->frontend_ = make_browser_frontend(ctx);
  } else {
    auto native = make_native_frontend(ctx);
    if (native) {
      shell->frontend_ = std::move(*native);
    } else if (choice == FrontendChoice::Native) {
      // A native frontend asked for by name has no fallback; only Auto goes on to the browser.
      return native.failure();
    } else {
      std::cerr << "Velomark: " << native.error() << "; serving the interface to a browser instead" << std::endl;
      shell->frontend_ = make_browser_frontend(ctx);
    }
  }
  shell->frontend_->set_close_request_handler(shell->config_.on_close_request);
  return shell;
}

int Shell::run() {
  WindowOptions main = config_.main_window;
  const bool show_main = main.visible;
  // Nothing is shown before the setup step has succeeded.
  main.visible = false;
  // Goes to the frontend directly, because create_window would print a browser address before
  // setup has succeeded.
  if (auto opened = frontend_->create_window(main); !opened) {
    std::cerr << "error while running Velomark: " << opened.error() << std::endl;
    return 1;
  }

  if (config_.setup) {
    Result<void> setup = config_.setup(*this);
    if (!setup) {
      std::cerr << "Failed to setup app: " << setup.error() << std::endl;
      return 1;
    }
  }

  bool hidden;
  {
    // From here on hide_window no longer records labels. A hide followed by a show during setup
    // leaves no entry, so the main window still appears.
    std::lock_guard lk(startup_mu_);
    starting_ = false;
    hidden = hidden_during_startup_.count(main.label) > 0;
  }
  // Setup may have closed the main window, hence has_window.
  if (show_main && !hidden && frontend_->has_window(main.label)) {
    (void)frontend_->show_window(main.label);
    if (main.focused) (void)frontend_->focus_window(main.label);
  }
  if (frontend_name() == "browser") std::cout << "Velomark UI: " << browser_url(main.page) << std::endl;
  return frontend_->run();
}

bool Shell::has_listener(std::string_view event) { return server_ && server_->has_listener(event); }

void Shell::emit(std::string_view event, std::string_view payload_json) {
  if (server_) server_->emit(event, payload_json);
}

bool Shell::has_window(std::string_view label) { return frontend_->has_window(label); }

Result<void> Shell::create_window(const WindowOptions& options) {
  auto r = frontend_->create_window(options);
  if (r && frontend_name() == "browser") {
    const char* what = options.label == "overlay" ? "Velomark HUD: " : "Velomark window: ";
    std::cout << what << browser_url(options.page) << std::endl;
  }
  return r;
}

Result<void> Shell::show_window(std::string_view label) {
  {
    // The lock covers only the record and is released before the frontend is called.
    std::lock_guard lk(startup_mu_);
    if (starting_) hidden_during_startup_.erase(std::string(label));
  }
  return frontend_->show_window(label);
}

Result<void> Shell::hide_window(std::string_view label) {
  {
    std::lock_guard lk(startup_mu_);
    if (starting_) hidden_during_startup_.insert(std::string(label));
  }
  return frontend_->hide_window(label);
}

Result<void> Shell::unminimize_window(std::string_view label) { return frontend_->unminimize_window(label); }
Result<void> Shell::focus_window(std::string_view label) { return frontend_->focus_window(label); }
Result<void> Shell::close_window(std::string_view label) { return frontend_->close_window(label); }
Result<void> Shell::start_window_drag(std::string_view label) { return frontend_->start_window_drag(label); }

Result<std::optional<std::string>> Shell::save_file_dialog(const SaveDialogOptions& options) {
  return frontend_->save_file_dialog(options);
}

Result<void> Shell::open_link(std::string_view url) {
  // xdg-open with the URL as one argument (never through a shell); reaped on a thread of its own.
  std::string arg(url);
  char prog[] = "xdg-open";
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  // Success means only that xdg-open was started; its exit status is collected and dropped.
  const int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return Error{"cannot start xdg-open"};
  // Without waitpid the ended child would stay a zombie. pid is captured by value because
  // open_link may return first.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

void Shell::set_tray_tooltip(std::string_view text) {
  std::shared_ptr<std::function<void(std::string_view)>> sink;
  {
    std::lock_guard lk(tray_mu_);
    // The shared copy lets the sink run without the lock and stay alive even if
    // set_tray_tooltip_sink replaces it meanwhile. Text that arrives before there is a sink is
    // dropped.
    sink = tooltip_sink_;
  }
  if (sink && *sink) (*sink)(text);
}

void Shell::set_tray_tooltip_sink(std::function<void(std::string_view text)> sink) {
  std::lock_guard lk(tray_mu_);
  tooltip_sink_ = std::make_shared<std::function<void(std::string_view)>>(std::move(sink));
}

void Shell::set_close_request_handler(CloseRequestHandler handler) {
  frontend_->set_close_request_handler(std::move(handler));
}

void Shell::exit(int code) { frontend_->exit(code); }

std::string_view Shell::frontend_name() const { return frontend_->name(); }
uint16_t Shell::port() const { return server_->port(); }
const std::string& Shell::key() const { return server_->key(); }

// The key sits in the fragment, which a browser does not send with its requests.
std::string Shell::browser_url(std::string_view page) const {
  return page_url(server_->origin(), page) + "#key=" + server_->key();
}

}  // namespace velomark
