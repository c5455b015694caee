#pragma once
// Every command the web interface may invoke, the shell's own included. Names are matched whole and
// exactly. web/src/lib/contract.ts holds the same list; the contract_check test fails when the two
// differ.
#include <array>
#include <optional>
#include <string_view>

namespace velomark {

// sync: answered on the delivering thread before it goes on; task: moved into a task of the
// runtime, which answers later.
enum class CommandMode { Sync, Task };

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
};

inline constexpr auto kCommandTable = std::to_array<CommandInfo>({
    {"list_sessions", CommandMode::Sync},
    {"get_session", CommandMode::Sync},
    {"delete_session", CommandMode::Sync},
    {"get_lap", CommandMode::Sync},
    {"delete_lap", CommandMode::Sync},
    {"list_reference_laps", CommandMode::Sync},
    {"get_overview", CommandMode::Sync},
    {"get_stats", CommandMode::Sync},
    {"list_setups", CommandMode::Sync},
    {"get_corner_names", CommandMode::Sync},
    {"set_corner_name", CommandMode::Sync},
    {"get_preference", CommandMode::Sync},
    {"set_preference", CommandMode::Sync},
    {"get_settings", CommandMode::Sync},
    {"set_udp_ports", CommandMode::Sync},
    {"get_status", CommandMode::Sync},
    {"set_capture", CommandMode::Sync},
    {"set_close_to_tray", CommandMode::Sync},
    {"export_lap_csv", CommandMode::Sync},
    {"open_url", CommandMode::Sync},
    {"platform", CommandMode::Sync},
    {"toggle_overlay", CommandMode::Task},
    {"cloud_status", CommandMode::Sync},
    {"cloud_sync_now", CommandMode::Sync},
    {"cloud_link", CommandMode::Task},
    {"cloud_disconnect", CommandMode::Task},
    {"set_cloud_url", CommandMode::Task},
    {"cloud_request", CommandMode::Task},
    {"cloud_share_lap", CommandMode::Task},
    {"cloud_watch_live", CommandMode::Sync},
    // The shell's services. Network work and the save dialog wait long: tasks, so that a window's
    // later requests do not queue behind them.
    {"shell_version", CommandMode::Sync},
    {"shell_autostart_is_enabled", CommandMode::Sync},
    {"shell_autostart_enable", CommandMode::Sync},
    {"shell_autostart_disable", CommandMode::Sync},
    {"shell_update_check", CommandMode::Task},
    {"shell_update_install", CommandMode::Task},
    {"shell_restart", CommandMode::Task},
    {"shell_save_dialog", CommandMode::Task},
    {"shell_finish_download", CommandMode::Sync},
    {"shell_window_close", CommandMode::Sync},
    {"shell_window_start_dragging", CommandMode::Sync},
});

// The position of `name` in the table (exact, case-sensitive), or nullopt.
constexpr std::optional<size_t> command_index(std::string_view name) {
  for (size_t i = 0; i < kCommandTable.size(); ++i)
    if (kCommandTable[i].name == name) return i;
  return std::nullopt;
}

// A name given twice would leave its second entry without a body.
constexpr bool command_names_unique() {
  for (size_t i = 0; i < kCommandTable.size(); ++i)
    if (command_index(kCommandTable[i].name) != i) return false;
  return true;
}
static_assert(command_names_unique(), "a command name appears twice in kCommandTable");

}  // namespace velomark
