#pragma once
// Builds the program's command handler: the dispatcher with every command group, then the shell's
// services; any other name is "Command NAME not found".
#include <memory>

#include "commands/core_commands.h"
#include "commands/dispatcher.h"
#include "commands/shell_commands.h"

namespace velomark {

// get_status, get_settings, set_udp_ports, set_capture.
void register_listener_commands(Dispatcher& dispatcher);

// Every group of bodies: core, listener, local data and cloud; together they cover the command table.
void register_all_commands(Dispatcher& dispatcher, CoreCommandOptions core = {});

CommandHandler make_app_command_handler(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ShellServices> shell);

}  // namespace velomark
