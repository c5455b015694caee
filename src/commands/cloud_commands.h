#pragma once
// The bodies of the cloud task commands (link, unlink, server, forwarding, sharing). They run on the task
// runtime, so their blocking requests never hold up a window.
#include "commands/dispatcher.h"

namespace velomark {

void register_cloud_commands(Dispatcher& dispatcher);

}  // namespace velomark
