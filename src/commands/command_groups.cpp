/*
 * Connects command names to the functions that carry them out, and joins the dispatcher and the
 * shell services into one handler. The listener lambdas only unpack: they fetch the state, read
 * the arguments and pass on the parts of the state that the called function needs.
 */
#include "commands/command_groups.h"

#include "commands/cloud_commands.h"
#include "commands/listener_commands.h"
#include "commands/local_data_commands.h"
#include "core/app_state.h"

namespace velomark {

void register_listener_commands(Dispatcher& d) {
  d.define("get_status", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    return get_status_body((*state)->listener);
  });
  d.define("get_settings", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    auto& s = **state;
    return get_settings_body(s.listener, s.data_dir, s.close_to_tray);
  });
  d.define("set_udp_ports", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    // The list is read as a whole before the database or the listener is touched, so a single port
    // out of range rejects the request and changes nothing.
    VELOMARK_TRY(ports, call.args().port_list("ports"));
    auto& s = **state;
    return set_udp_ports_body(*s.db, s.listener, *ports);
  });
  d.define("set_capture", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    VELOMARK_TRY(enabled, call.args().boolean("enabled"));
    auto& s = **state;
    return set_capture_body(s.listener, s.data_dir, *enabled);
  });
}

void register_all_commands(Dispatcher& d, CoreCommandOptions core) {
  register_core_commands(d, std::move(core));
  register_listener_commands(d);
  register_local_data_commands(d);
  register_cloud_commands(d);
}

// The lambdas hold shared pointers, so the dispatcher and the shell live at least as long as the
// returned handler. A null shell adds no handler; the dispatcher must not be null.
CommandHandler make_app_command_handler(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ShellServices> shell) {
  std::vector<InvokeHandler> handlers;
  handlers.push_back(
      [dispatcher](const CommandRequest& r, Responder later) { return dispatcher->invoke(r, std::move(later)); });
  if (shell)
    handlers.push_back(
        [shell](const CommandRequest& r, Responder later) { return shell->invoke(r, std::move(later)); });
  return make_command_handler(std::move(handlers));
}

}  // namespace velomark
