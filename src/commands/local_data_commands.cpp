/*
 * Gives the dispatcher all stored-data and export commands by calling each group's register
 * function; it must run before the first request, as define requires.
 */
#include "commands/local_data_commands.h"

#include "commands/export_commands.h"
#include "commands/overview_commands.h"
#include "commands/preference_commands.h"
#include "commands/session_commands.h"
#include "commands/setup_commands.h"
#include "commands/stats_commands.h"

namespace velomark {

void register_local_data_commands(Dispatcher& d) {
  register_session_commands(d);
  register_setup_commands(d);
  register_preference_commands(d);
  register_overview_commands(d);
  register_stats_commands(d);
  register_export_commands(d);
}

}  // namespace velomark
