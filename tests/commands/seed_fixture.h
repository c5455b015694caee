#pragma once
// One small seeded database for the command tests: sessions of several games, player, rival,
// personal-best ghost and sprint laps, invalid laps, setups and free-roam days, all at fixed
// instants so answers can be compared as exact JSON.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "db/db_handle.h"
#include "support/temp_dir.h"

namespace velomark::test {

// Sunday 2024-03-10 00:30:00 UTC.
inline constexpr std::int64_t kT0 = 1710030600000;
inline constexpr std::int64_t kDay = 86'400'000;

inline constexpr std::string_view kEmptyTrace =
    R"({"d":[],"t":[],"speed":[],"throttle":[],"brake":[],"steer":[],"gear":[],"rpm":[],"x":[],"z":[]})";
// Lap 2's trace: values chosen for the CSV rules (ties, negative zero, whole rpm).
inline constexpr std::string_view kLap2Trace =
    R"({"d":[0.0,0.25,12.35],"t":[0,16,33],"speed":[100.05,-0.04,250.0],"throttle":[0.0625,1.0,0.5],)"
    R"("brake":[0.0,0.1875,0.3125],"steer":[-0.0004,0.25,-1.0],"gear":[3,4,-1],"rpm":[7250.0,10500.5,0.1],)"
    R"("x":[-12.25,3.15,0.0],"z":[1.0,-0.05,100000.0]})";

// Setups as the recorder stores them. B differs from A in brakeBias, C in frontWing.
inline constexpr std::string_view kSetupA =
    R"({"frontWing":10,"rearWing":8,"diffOnThrottle":50,"diffOffThrottle":55,"frontCamber":-3.5,)"
    R"("rearCamber":-2.0,"frontToe":0.05,"rearToe":0.2,"frontSuspension":20,"rearSuspension":5,)"
    R"("frontAntiRollBar":10,"rearAntiRollBar":3,"frontRideHeight":30,"rearRideHeight":60,"brakePressure":100,)"
    R"("brakeBias":56,"engineBraking":50,"tyrePressures":[22.5,22.5,20.5,20.5],"ballast":6,"fuelLoad":5.0})";
inline constexpr std::string_view kSetupB =
    R"({"frontWing":10,"rearWing":8,"diffOnThrottle":50,"diffOffThrottle":55,"frontCamber":-3.5,)"
    R"("rearCamber":-2.0,"frontToe":0.05,"rearToe":0.2,"frontSuspension":20,"rearSuspension":5,)"
    R"("frontAntiRollBar":10,"rearAntiRollBar":3,"frontRideHeight":30,"rearRideHeight":60,"brakePressure":100,)"
    R"("brakeBias":54,"engineBraking":50,"tyrePressures":[22.5,22.5,20.5,20.5],"ballast":6,"fuelLoad":5.0})";
inline constexpr std::string_view kSetupC =
    R"({"frontWing":11,"rearWing":8,"diffOnThrottle":50,"diffOffThrottle":55,"frontCamber":-3.5,)"
    R"("rearCamber":-2.0,"frontToe":0.05,"rearToe":0.2,"frontSuspension":20,"rearSuspension":5,)"
    R"("frontAntiRollBar":10,"rearAntiRollBar":3,"frontRideHeight":30,"rearRideHeight":60,"brakePressure":100,)"
    R"("brakeBias":56,"engineBraking":50,"tyrePressures":[22.5,22.5,20.5,20.5],"ballast":6,"fuelLoad":5.0})";

// The seeded rows (ids are fixed; there is no session 5 and no lap 42):
//  session 1  f1_24 Monza, Ferrari, uploaded: laps 1 out, 2 flying (trace kLap2Trace, tyre and fuel
//             data), 3 invalid flying (trace stored as garbage), 4 rival, 5 flying, 6 pb_ghost.
//             Laps 1 and 2 uploaded. Setups A on 1, 2, 3, 5; B on the rival lap 4.
//  session 2  f1_24 without track or car: 7 flying (setup A), 8 estimated, 9 rival.
//  session 3  forza_horizon sprint route, Audi R8: 10 and 11 sprint runs (11 invalid).
//  session 4  acc Spa: no laps.
//  session 6  f1_24 Monza, McLaren, uploaded, ten hours later in the day: 12 flying (setup C,
//             uploaded), 13 flying (setup A), 14 pit (unreadable setup).
//  session 8  f1_25 Silverstone: only the rival lap 15.
//  horizon_free_roam: 2024-03-12 600000 ms 12345.5 m; 2024-03-13 300000 ms 5000.25 m.
void seed_fixture(Connection& conn);

// A migrated database file in `dir`, seeded or empty.
DbHandlePtr open_fixture_db(const TempDir& dir, bool seeded = true);

// An application state around `db` (no cloud, no listener).
std::shared_ptr<AppState> make_app_state(DbHandlePtr db, std::string data_dir = "");

// Count of the rows a query answers (first column of "SELECT COUNT(*) ...").
std::int64_t count_rows(DbHandle& db, std::string_view sql);

}  // namespace velomark::test
