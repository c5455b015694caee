/*
 * Answers each request directly through the return value, leaving the Responder unused; the
 * command name must match exactly.
 */
#include "app/minimal_commands.h"

namespace velomark {

CommandHandler minimal_command_handler() {
  return [](const CommandRequest& request, Responder) -> std::optional<CommandAnswer> {
    if (request.cmd == "platform") return CommandAnswer::value("\"desktop\"");
    return CommandAnswer::error("Command " + request.cmd + " not found");
  };
}

}  // namespace velomark
