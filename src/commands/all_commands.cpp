/*
 * Fills one dispatcher from five command groups and puts default services in place of a null
 * shell, so the shell bodies get an object to work on.
 */
#include "commands/all_commands.h"

#include "commands/desktop_commands.h"
#include "commands/listener_commands.h"
#include "commands/local_data_commands.h"

namespace velomark {

void register_all_commands(Dispatcher& d, CommandOptions options) {
  register_desktop_commands(d);
  register_listener_commands(d);
  register_local_data_commands(d);
  register_cloud_commands(d, std::move(options.live_viewer));
  register_shell_commands(d, options.shell ? std::move(options.shell) : std::make_shared<ShellServices>());
}

}  // namespace velomark
