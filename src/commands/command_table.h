#pragma once
// The fixed set of commands the web interface may invoke. Names are matched whole and exactly.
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

inline constexpr std::array<CommandInfo, 30> kCommandTable{{
    {"list_sessions", CommandMode::Sync},   {"get_session", CommandMode::Sync},
    {"delete_session", CommandMode::Sync},  {"get_lap", CommandMode::Sync},
    {"delete_lap", CommandMode::Sync},      {"list_reference_laps", CommandMode::Sync},
    {"get_overview", CommandMode::Sync},    {"get_stats", CommandMode::Sync},
    {"list_setups", CommandMode::Sync},     {"get_corner_names", CommandMode::Sync},
    {"set_corner_name", CommandMode::Sync}, {"get_preference", CommandMode::Sync},
    {"set_preference", CommandMode::Sync},  {"get_settings", CommandMode::Sync},
    {"set_udp_ports", CommandMode::Sync},   {"get_status", CommandMode::Sync},
    {"set_capture", CommandMode::Sync},     {"set_close_to_tray", CommandMode::Sync},
    {"export_lap_csv", CommandMode::Sync},  {"open_url", CommandMode::Sync},
    {"platform", CommandMode::Sync},        {"toggle_overlay", CommandMode::Task},
    {"cloud_status", CommandMode::Sync},    {"cloud_sync_now", CommandMode::Sync},
    {"cloud_link", CommandMode::Task},      {"cloud_disconnect", CommandMode::Task},
    {"set_cloud_url", CommandMode::Task},   {"cloud_request", CommandMode::Task},
    {"cloud_share_lap", CommandMode::Task}, {"cloud_watch_live", CommandMode::Sync},
}};

// The table's entry for `name` (exact, case-sensitive), or nullopt.
constexpr std::optional<CommandInfo> find_command(std::string_view name) {
  for (const auto& c : kCommandTable)
    if (c.name == name) return c;
  return std::nullopt;
}

}  // namespace velomark
