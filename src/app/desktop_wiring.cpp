/*
 * Builds the single-instance claim, the dispatcher and the shell services before a shell exists,
 * then ties them to it in attach. The callbacks made in prepare hold a plain pointer to the wiring
 * and ask for the shell at each call, so the wiring must outlive them. The shell is held weakly
 * under a mutex; until attach, or once it is gone, lookups give null.
 */
#include "app/desktop_wiring.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "cloud/cloud_status.h"
#include "commands/all_commands.h"
#include "core/app_state.h"
#include "live_stream/live_viewer.h"
#include "platform/executable.h"
#include "platform/paths.h"
#include "shell/app_icon.h"
#include "shell/shell.h"
#include "shell/tray_backend_sni.h"
#include "tray/tray.h"
#include "tray/windows.h"

namespace velomark {

namespace {

std::string working_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// Where the browser frontend writes files that the page then saves as downloads.
std::filesystem::path browser_download_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // Only an absolute path to an existing folder counts; otherwise the data folder is used, and
  // last the temp folder, where the user id keeps users' folders apart.
  if (runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime, ec))
    return std::filesystem::path(runtime) / (std::string(kAppIdentifier) + "-downloads");
  if (auto data = app_data_dir()) return *data / "downloads";
  return std::filesystem::temp_directory_path() / ("velomark-downloads-" + std::to_string(::getuid()));
}

}  // namespace

Result<std::unique_ptr<DesktopWiring>> DesktopWiring::prepare(const std::vector<std::string>& args) {
  // Read before anything could replace the file (an update).
  (void)current_executable_path();

  std::unique_ptr<DesktopWiring> w(new DesktopWiring());
  VELOMARK_TRY(options, default_single_instance_options());
  DesktopWiring* self = w.get();
  // A second start that arrives before attach finds no shell and is dropped here.
  auto second_start = [self](std::vector<std::string> a, std::string cwd) {
    if (auto shell = self->shell()) on_second_instance(*shell, a, cwd);
  };
  VELOMARK_TRY(claim, SingleInstance::claim(*options, args, working_folder(), second_start));
  // Handed over: the dispatcher and services stay null, so neither command_handler nor attach may
  // be called on this object.
  if (!claim->primary) {
    w->handed_over_ = true;
    return w;
  }
  w->instance_ = std::move(claim->guard);

  // The state is looked up per call because app_setup registers it only later.
  w->dispatcher_ = std::make_shared<Dispatcher>(nullptr, [self]() -> std::shared_ptr<AppState> {
    auto shell = self->shell();
    return shell ? shell->try_state<AppState>() : nullptr;
  });
  w->services_ = std::make_shared<ShellServices>(default_shell_service_options());
  CommandOptions commands;
  commands.live_viewer = [](std::shared_ptr<AppHandle> app, CloudStatePtr cloud, uint64_t generation) {
    live_viewer_thread(std::move(app), cloud->db, cloud->shared->live, std::string(kBuiltInCloudUrl), generation);
  };
  // The same services object stays in services_, so the download folder set in attach reaches the
  // commands registered here.
  commands.shell = w->services_;
  register_all_commands(*w->dispatcher_, std::move(commands));
  return w;
}

CommandHandler DesktopWiring::command_handler() const { return make_command_handler(dispatcher_); }

std::shared_ptr<Shell> DesktopWiring::shell() const {
  std::lock_guard lk(mu_);
  return shell_.lock();
}

void DesktopWiring::attach(const std::shared_ptr<Shell>& shell) {
  {
    std::lock_guard lk(mu_);
    shell_ = shell;
  }
  dispatcher_->set_app(shell);
  if (shell->frontend_name() == "browser") services_->set_download_dir(browser_download_dir());
  // The shell keeps this handler, so a strong pointer in it would keep the shell alive forever.
  std::weak_ptr<Shell> weak = shell;
  shell->set_close_request_handler([weak](const std::string& label) {
    auto s = weak.lock();
    if (!s) return true;
    auto state = s->try_state<AppState>();
    return on_main_window_close(*s, label, state ? &state->close_to_tray : nullptr) == CloseDecision::Allow;
  });
}

Result<void> DesktopWiring::setup_tray(Shell& shell) {
  // The sink's copy of this pointer keeps the backend alive after the return; if building fails,
  // no sink is set and app_setup passes the error on.
  auto backend = std::make_shared<SniTrayBackend>();
  Result<void> built = velomark::setup_tray(shell.shared_from_this(), *backend, render_app_icon(64));
  // The processor's tick sets the tooltip from its own thread: it reaches the backend only once the
  // backend is built, published by the shell's lock. The next tick brings any text it missed.
  if (built) shell.set_tray_tooltip_sink([backend](std::string_view text) { backend->set_tooltip(text); });
  return built;
}

}  // namespace velomark
