/*
 * Builds the database and application state that the command tests start from. open_fixture_db
 * opens a file in the caller's directory and, when asked, has seed_fixture fill it from two
 * literal tables, sessions and laps; make_app_state then wraps the handle. Session and lap times
 * derive from kT0, while the two free-roam days are plain dates. Tests quote these rows as exact
 * JSON, so a changed value, id or upload mark here changes their expected answers.
 */
#include "commands/seed_fixture.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "db/database.h"

namespace velomark::test {

namespace {

// Fields stand in the order of the brace lists below; uploaded is not a column but decides whether
// synced_at is set.
struct SeedSession {
  std::int64_t id;
  const char* game;
  const char* key;
  std::optional<std::string> track;
  std::optional<std::string> car;
  std::optional<std::string> type;
  std::int64_t startedAt;
  std::int64_t updatedAt;
  bool uploaded;
};

// Everything from uploaded on has a default, so a row without tyre and fuel data can stop after
// kind. Fields are filled by position, so a new one belongs at the end, or the rows need changing.
struct SeedLap {
  std::int64_t id;
  std::int64_t session;
  std::int64_t lapNumber;
  std::int64_t timeMs;
  std::optional<std::int64_t> s1, s2, s3;
  int valid;
  double topSpeed;
  double length;
  std::int64_t createdAt;
  std::string_view trace;
  std::optional<std::string_view> setup;
  const char* source;
  std::optional<std::string> driver;
  const char* kind;
  bool uploaded = false;
  std::optional<std::string> compound = std::nullopt;
  std::optional<std::int64_t> tyreAge = std::nullopt;
  std::optional<double> fuelStart = std::nullopt;
  std::optional<double> fuelEnd = std::nullopt;
  std::optional<std::string> wear = std::nullopt;
};

constexpr std::int64_t kH10 = 36'000'000;
// Converts to an empty optional of any type, so the tables can use one name for strings and
// numbers.
const std::nullopt_t kNone = std::nullopt;

}  // namespace

void seed_fixture(Connection& conn) {
  const std::vector<SeedSession> sessions = {
      {1, "f1_24", "f1_24:aaa", "Monza", "Ferrari", "Time Trial", kT0, kT0 + 600000, true},
      {2, "f1_24", "f1_24:bbb", kNone, kNone, kNone, kT0 + kDay, kT0 + kDay + 300000, false},
      {3, "forza_horizon", "forza_horizon:ccc", "Horizon Sprint #abcd1234", "Audi R8", kNone, kT0 + 2 * kDay,
       kT0 + 2 * kDay + 400000, false},
      {4, "acc", "acc:ddd", "Spa", "Porsche 992", "Practice", kT0 + 3 * kDay, kT0 + 3 * kDay, false},
      {6, "f1_24", "f1_24:eee", "Monza", "McLaren", "Race", kT0 + 4 * kDay + kH10, kT0 + 4 * kDay + kH10 + 400000,
       true},
      {8, "f1_25", "f1_25:fff", "Silverstone", kNone, "Time Trial", kT0 + 5 * kDay, kT0 + 5 * kDay + 100000, false},
  };
  // A rival or ghost lap that shares its lap number with a player lap is created one millisecond
  // after it: lap 3 at kT0 + 300000, lap 4 at kT0 + 300001.
  const std::vector<SeedLap> laps = {
      {1,           1,       1,        95000, kNone, kNone, kNone,  1, 290.5, 5793.0, kT0 + 100000,
       kEmptyTrace, kSetupA, "player", kNone, "out", true,  "soft", 2, 10.5,  9.75,   "[1.5,2.0,1.25,1.0]"},
      {2,          1,       2,        82000, 27000,    28000, 27000,  1, 330.25, 5793.0, kT0 + 200000,
       kLap2Trace, kSetupA, "player", kNone, "flying", true,  "soft", 3, 9.75,   8.5,    "[2.5,3.0,2.25,2.0]"},
      {3, 1, 3, 80000, kNone, kNone, kNone, 0, 335.0, 5793.0, kT0 + 300000, "garbage", kSetupA, "player", kNone,
       "flying"},
      {4, 1, 3, 79000, kNone, kNone, kNone, 1, 340.0, 5793.0, kT0 + 300001, kEmptyTrace, kSetupB, "rival",
       "M. Verstappen", "flying"},
      {5, 1, 4, 81500, kNone, kNone, kNone, 1, 331.0, 5793.0, kT0 + 400000, kEmptyTrace, kSetupA, "player", kNone,
       "flying"},
      {6, 1, 4, 78000, kNone, kNone, kNone, 1, 338.5, 5793.0, kT0 + 400001, kEmptyTrace, kNone, "pb_ghost", kNone,
       "flying"},
      {7, 2, 1, 90000, kNone, kNone, kNone, 1, 300.0, 5000.0, kT0 + kDay + 100000, kEmptyTrace, kSetupA, "player",
       kNone, "flying"},
      {8, 2, 2, 85000, kNone, kNone, kNone, 1, 301.0, 5000.0, kT0 + kDay + 200000, kEmptyTrace, kNone, "player", kNone,
       "estimated"},
      {9, 2, 2, 88000, kNone, kNone, kNone, 1, 305.0, 5000.0, kT0 + kDay + 200001, kEmptyTrace, kNone, "rival",
       "Rival Two", "flying"},
      {10, 3, 1, 120000, kNone, kNone, kNone, 1, 250.0, 4200.0, kT0 + 2 * kDay + 100000, kEmptyTrace, kNone, "player",
       kNone, "sprint"},
      {11, 3, 2, 118000, kNone, kNone, kNone, 0, 260.0, 4200.0, kT0 + 2 * kDay + 300000, kEmptyTrace, kNone, "player",
       kNone, "sprint"},
      {12, 6, 1, 81000, 26500, 28000, 26500, 1, 332.0, 5793.0, kT0 + 4 * kDay + kH10 + 100000, kEmptyTrace, kSetupC,
       "player", kNone, "flying", true},
      {13, 6, 2, 80500, kNone, kNone, kNone, 1, 333.0, 5793.0, kT0 + 4 * kDay + kH10 + 200000, kEmptyTrace, kSetupA,
       "player", kNone, "flying"},
      {14, 6, 3, 84000, kNone, kNone, kNone, 1, 310.0, 5793.0, kT0 + 4 * kDay + kH10 + 300000, kEmptyTrace,
       R"({"frontWing":1})", "player", kNone, "pit"},
      {15, 8, 1, 88500, kNone, kNone, kNone, 1, 320.0, 5891.0, kT0 + 5 * kDay + 50000, kEmptyTrace, kNone, "rival",
       "Rival Three", "flying"},
  };

  Transaction tx(conn);
  Statement s = conn.prepare(
      "INSERT INTO sessions (id, game, session_key, track, car, session_type, started_at, updated_at, uuid, "
      "synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  for (const auto& x : sessions) {
    // SQLite refuses new bindings on a statement that has run until it is reset. Old bindings
    // survive the reset, which is why a row that is not uploaded binds NULL explicitly below.
    s.reset();
    s.bind(1, x.id).bind(2, x.game).bind(3, x.key).bind(4, x.track).bind(5, x.car).bind(6, x.type);
    // The fixed uuids, such as sess-1, let tests find the matching deletion records.
    s.bind(7, x.startedAt).bind(8, x.updatedAt).bind(9, "sess-" + std::to_string(x.id));
    if (x.uploaded)
      s.bind(10, x.updatedAt);
    else
      s.bind_null(10);
    s.run();
  }
  // updated_at takes ?11 again, so a lap's update time equals its creation time.
  Statement l = conn.prepare(
      "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
      "top_speed_kph, length_m, created_at, trace, setup, source, driver, kind, tyre_compound, tyre_age, "
      "fuel_start, fuel_end, tyre_wear, uuid, updated_at, synced_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
      "?22, ?11, ?23)");
  for (const auto& x : laps) {
    l.reset();
    l.bind(1, x.id).bind(2, x.session).bind(3, x.lapNumber).bind(4, x.timeMs);
    l.bind(5, x.s1).bind(6, x.s2).bind(7, x.s3).bind(8, x.valid).bind(9, x.topSpeed).bind(10, x.length);
    l.bind(11, x.createdAt).bind(12, x.trace).bind(13, x.setup).bind(14, x.source).bind(15, x.driver);
    l.bind(16, x.kind).bind(17, x.compound).bind(18, x.tyreAge).bind(19, x.fuelStart).bind(20, x.fuelEnd);
    l.bind(21, x.wear).bind(22, "lap-" + std::to_string(x.id));
    // An uploaded lap is marked synced one second after its last update: lap 1 is created at
    // 1710030700000 and synced at 1710030701000.
    if (x.uploaded)
      l.bind(23, x.createdAt + 1000);
    else
      l.bind_null(23);
    l.run();
  }
  conn.exec(
      "INSERT INTO horizon_free_roam (day, moving_ms, distance_m) VALUES "
      "('2024-03-12', 600000, 12345.5), ('2024-03-13', 300000, 5000.25)");
  tx.commit();
}

// The file lives in dir, so dir must outlive the handle. Seeding works through *conn and therefore
// has to come before the connection is moved out.
DbHandlePtr open_fixture_db(const TempDir& dir, bool seeded) {
  auto conn = open_database(dir.file("velomark.sqlite"));
  if (!conn.ok()) throw std::runtime_error(conn.error());
  if (seeded) seed_fixture(*conn);
  return std::make_shared<DbHandle>(std::move(conn).value());
}

// Sets only the handle and the directory; the other members keep their defaults.
std::shared_ptr<AppState> make_app_state(DbHandlePtr db, std::string data_dir) {
  auto state = std::make_shared<AppState>();
  state->db = std::move(db);
  state->data_dir = std::move(data_dir);
  return state;
}

// A handle that cannot be locked throws its error text; a query without rows counts as 0. The
// statement is declared after the guard, so it is destroyed while the lock is still held.
std::int64_t count_rows(DbHandle& db, std::string_view sql) {
  auto guard = db.lock();
  if (!guard) throw std::runtime_error(guard.error());
  Statement st = guard->conn().prepare(sql);
  if (!st.step()) return 0;
  return st.column_int64(0);
}

}  // namespace velomark::test
