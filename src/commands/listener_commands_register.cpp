/*
 * Binds the listener command names to their bodies. Each lambda fetches the application state when
 * the request arrives, reads its argument if it has one, and hands the body just the pieces it
 * uses. A missing state or an unreadable argument answers its error text before the body runs.
 */
#include "commands/dispatcher.h"
#include "commands/listener_commands.h"
#include "lib/app_state.h"

namespace velomark {

void register_listener_commands(Dispatcher& dispatcher) {
  // Every return must be a CommandAnswer, because the lambda's return type is deduced.
  dispatcher.define("get_status", [](CommandCall& call) {
    auto state = call.state();
    if (!state) return CommandAnswer::error(state.error());
    return get_status_body((*state)->listener);
  });
  dispatcher.define("get_settings", [](CommandCall& call) {
    auto state = call.state();
    if (!state) return CommandAnswer::error(state.error());
    return get_settings_body((*state)->listener, (*state)->data_dir, (*state)->close_to_tray);
  });
  dispatcher.define("set_udp_ports", [](CommandCall& call) {
    auto state = call.state();
    if (!state) return CommandAnswer::error(state.error());
    auto ports = call.args().port_list("ports");
    if (!ports) return CommandAnswer::error(ports.error());
    return set_udp_ports_body(*(*state)->db, (*state)->listener, *ports);
  });
  dispatcher.define("set_capture", [](CommandCall& call) {
    auto state = call.state();
    if (!state) return CommandAnswer::error(state.error());
    auto enabled = call.args().boolean("enabled");
    if (!enabled) return CommandAnswer::error(enabled.error());
    return set_capture_body((*state)->listener, (*state)->data_dir, *enabled);
  });
}

}  // namespace velomark
