#pragma once
// All commands over the stored sessions, laps, setups, corner names, preferences and statistics,
// and the lap export.
namespace velomark {

class Dispatcher;

// list_sessions, get_session, delete_session, get_lap, delete_lap, list_reference_laps, list_setups,
// get_corner_names, set_corner_name, get_preference, set_preference, get_overview, get_stats,
// export_lap_csv.
void register_local_data_commands(Dispatcher& dispatcher);

}  // namespace velomark
