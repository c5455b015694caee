#pragma once
// Every group of command bodies, which together cover the command table.
#include <memory>

#include "commands/cloud_commands.h"
#include "commands/dispatcher.h"
#include "commands/shell_commands.h"

namespace velomark {

struct CommandOptions {
  LiveViewerBody live_viewer;
  // Null: services with the default options (no autostart, updater or restart).
  std::shared_ptr<ShellServices> shell;
};

void register_all_commands(Dispatcher& dispatcher, CommandOptions options = {});

}  // namespace velomark
