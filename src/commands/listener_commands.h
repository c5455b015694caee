#pragma once
// get_status, get_settings, set_udp_ports and set_capture: the web interface's view of and hold on
// the telemetry intake. Bodies take the pieces of the application state they use.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"
#include "core/app_state.h"
#include "core/command.h"
#include "db/db_handle.h"
#include "listener/listener_control.h"
#include "listener/listener_status.h"

namespace velomark {

class Dispatcher;

inline constexpr const char* kPortsRefused = "Provide at least one port between 1024 and 65535";
inline constexpr const char* kTooManyPorts = "Provide at most 16 ports";
inline constexpr const char* kOnlyDesktopApp = "Only available in the desktop app";

// The command's answer for a status or an error text.
CommandAnswer respond_listener_status(const Result<ListenerStatus>& status);

// Listener lock, then status lock: a copy of the status (the empty one without a listener control).
Result<ListenerStatus> read_listener_status(ListenerSlot& listener);

CommandAnswer get_status_body(ListenerSlot& listener);
CommandAnswer get_settings_body(ListenerSlot& listener, std::string_view data_dir,
                                const std::atomic<bool>& close_to_tray);
// `ports` as the argument reader gave them (each 0 to 65535).
CommandAnswer set_udp_ports_body(DbHandle& db, ListenerSlot& listener, std::span<const std::uint16_t> ports);
CommandAnswer set_capture_body(ListenerSlot& listener, std::string_view data_dir, bool enabled);

// Ports above 1023, ascending, without duplicates.
std::vector<std::uint16_t> usable_ports(std::span<const std::uint16_t> ports);
// "5300,20777"
std::string join_ports(std::span<const std::uint16_t> ports);

void register_listener_commands(Dispatcher& dispatcher);

}  // namespace velomark
