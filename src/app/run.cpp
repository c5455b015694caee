#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app.h"
#include "app/desktop_wiring.h"
#include "platform/allocator.h"
#include "platform/process_args.h"
#include "shell/embedded_assets.h"
#include "shell/shell.h"
#include "tray/windows.h"

namespace velomark {

namespace {

// Detached threads run until the very end: leave without running static destructors under them.
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

void run() {
  keep_freed_memory_for_reuse();
  // A second start hands its arguments to the running instance and ends at once.
  auto desktop = DesktopWiring::prepare(process_arguments());
  if (!desktop) {
    std::cerr << "error while running Velomark: " << desktop.error() << std::endl;
    end_process(1);
  }
  if ((*desktop)->handed_over()) end_process(0);

  ShellConfig config;
  config.main_window = main_window_options();
  config.assets = embedded_web_files();
  config.command_handler = (*desktop)->command_handler();
  // Kept for the end: the processor may still hold laps then.
  CrossThreadStatePtr shared;
  config.setup = [&shared](Shell& shell) -> Result<void> {
    SetupHost host;
    host.app = shell.shared_from_this();
    host.setup_tray = [&shell] { return DesktopWiring::setup_tray(shell); };
    host.manage_state = [&shell](AppStatePtr state) { shell.manage(std::move(state)); };
    host.args = process_arguments();
    VELOMARK_TRY(state, app_setup(host));
    shared = (*state)->shared;
    return {};
  };

  auto shell = Shell::build(std::move(config), frontend_from_environment());
  if (!shell) {
    std::cerr << "error while running Velomark: " << shell.error() << std::endl;
    end_process(1);
  }
  (*desktop)->attach(*shell);
  const int code = (*shell)->run();
  // Laps still waiting for the database get their last attempt; the processor wakes at least once a second.
  if (shared) shared->held_laps_at_exit.finish(std::chrono::seconds(3));
  end_process(code);
}

}  // namespace velomark
