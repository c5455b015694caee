#pragma once
// What start-up adds around the shell: the single-instance hand-over, the command handler (the
// dispatcher with every command), the close-to-tray handler and the tray icon.
#include <memory>
#include <mutex>
#include <vector>

#include "commands/all_commands.h"
#include "common/result.h"
#include "core/command.h"
#include "platform/single_instance.h"

namespace velomark {

class Shell;

class DesktopWiring {
 public:
  // Claims the single instance first. When another instance runs, it has been handed this start's
  // arguments; the caller then ends the process with exit code 0 (`handed_over()`).
  static Result<std::unique_ptr<DesktopWiring>> prepare(const std::vector<std::string>& args);

  bool handed_over() const { return handed_over_; }
  // The handler the shell is built with.
  CommandHandler command_handler() const;
  // Once the shell exists: commands and later starts reach it, close requests follow close-to-tray,
  // a browser frontend gets its downloads.
  void attach(const std::shared_ptr<Shell>& shell);
  // The tray step of the setup: builds the icon and its menu.
  static Result<void> setup_tray(Shell& shell);

 private:
  DesktopWiring() = default;
  std::shared_ptr<Shell> shell() const;

  bool handed_over_ = false;
  std::unique_ptr<SingleInstance> instance_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<ShellServices> services_;
  mutable std::mutex mu_;
  std::weak_ptr<Shell> shell_;
};

}  // namespace velomark
