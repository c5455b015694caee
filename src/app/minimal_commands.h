#pragma once
// The command handler until the full dispatcher is plugged in: `platform` answers "desktop",
// every other name is not found.
#include "core/command.h"

namespace velomark {

CommandHandler minimal_command_handler();

}  // namespace velomark
