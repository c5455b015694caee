#pragma once
// The shell's own services, commands whose names begin with "shell_": version, start with the
// system, updates, restart, the save dialog and the HUD window's close and drag.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "common/version.h"
#include "platform/autostart.h"
#include "platform/updater.h"

namespace velomark {

struct ShellServiceOptions {
  std::string version = kVersion;
  // Empty: the start-with-the-system services answer why they are unavailable.
  std::optional<AutostartOptions> autostart;
  std::optional<UpdaterConfig> updater;
  // Replaces the process; returns only with the reason it could not.
  std::function<Result<void>()> restart;
  // Browser frontend: the save dialog answers a path in this folder, and shell_finish_download hands
  // the written file to the page, which saves it as a download. Empty: native dialogs.
  std::optional<std::filesystem::path> download_dir;
};

// The options for this program: its autostart entry, the built-in updater, process restart.
ShellServiceOptions default_shell_service_options();

// What the shell's commands share. The download folder is set once the frontend is known, while
// commands may already run.
class ShellServices {
 public:
  explicit ShellServices(ShellServiceOptions options = {}) : o_(std::move(options)) {}
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  // Switches the save dialog to downloads through the page (the browser frontend).
  void set_download_dir(std::filesystem::path dir);
  std::optional<std::filesystem::path> download_dir() const;

 private:
  friend void register_shell_commands(Dispatcher& dispatcher, std::shared_ptr<ShellServices> services);

  mutable std::mutex mu_;
  ShellServiceOptions o_;  // download_dir under mu_
};

// The shell_* bodies; they share `services`.
void register_shell_commands(Dispatcher& dispatcher, std::shared_ptr<ShellServices> services);

}  // namespace velomark
