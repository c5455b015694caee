#pragma once
// The shell's own services that the web interface reaches through the bridge (with the same key
// as the commands): version, start with the system, updates, restart, the save dialog and the HUD
// window's close and drag. Names begin with "shell_".
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "common/version.h"
#include "platform/autostart.h"
#include "platform/updater.h"

namespace velomark {

inline constexpr std::string_view kUpdateProgressEvent = "velomark://update-progress";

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

class ShellServices {
 public:
  ShellServices(std::shared_ptr<AppHandle> app, ShellServiceOptions options, TaskRuntime* runtime = nullptr);
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  void set_app(std::shared_ptr<AppHandle> app);
  // Switches the save dialog to downloads through the page (the browser frontend).
  void set_download_dir(std::filesystem::path dir);

  // Handles the names above; any other name is left to the next handler.
  DispatchOutcome invoke(const CommandRequest& request, Responder later) const;

 private:
  struct Entry {
    bool task = false;
    CommandBody body;
  };
  void add(std::string name, bool task, CommandBody body);

  std::shared_ptr<AppHandle> app() const;
  std::optional<std::filesystem::path> download_dir() const;

  mutable std::mutex app_mu_;
  std::shared_ptr<AppHandle> app_;
  ShellServiceOptions o_;
  TaskRuntime* runtime_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace velomark
