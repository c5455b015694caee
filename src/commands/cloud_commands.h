#pragma once
// The bodies of the cloud task commands: cloud_disconnect and set_cloud_url. They run on the task
// runtime, so their blocking requests never hold up a window.
#include "commands/dispatcher.h"

namespace velomark {

void register_cloud_commands(Dispatcher& dispatcher);

}  // namespace velomark
