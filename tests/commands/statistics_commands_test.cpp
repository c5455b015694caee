/*
 * Checks the figures behind get_overview and get_stats: exact JSON for a seeded fixture, then
 * small databases built row by row for windows, ties, sprints and failures. Each test builds its
 * own LocalDataHarness and either runs a command for its text or locks the database and calls
 * query_overview or query_stats directly. Guards taken for inserts sit in their own block, so the
 * lock is free again before the next command or query takes it. Results grouped by day or hour
 * depend on the process time zone, so ScopedTimeZone has to be alive while the query runs, not
 * while laps are inserted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "commands/local_data_harness.h"
#include "commands/overview_commands.h"
#include "commands/stats_commands.h"
#include "support/param_name.h"

namespace velomark {
namespace {

using test::kDay;
using test::LocalDataHarness;
using test::ScopedTimeZone;

// POSIX zone strings carry the offset to add to local time to get UTC, so their sign is the
// reverse of the name in brackets: "-3" is three hours east of UTC and "1" is one hour west.
constexpr const char* kUtc = "UTC0";
constexpr const char* kPlus3 = "<+03>-3";
constexpr const char* kMinus1 = "<-01>1";

// Takes "now" as an argument so a test can place the activity window over fixed laps, which the
// get_overview command does not allow. It locks the database itself, so the caller must not
// already hold the guard.
Overview overview_at(LocalDataHarness& h, std::int64_t now) {
  auto conn = h.db->lock();
  return query_overview(conn->conn(), now);
}

// Stops right after the comma that follows personalBests, so each test appends its own activity
// array and closing brace. The most recently set best comes first, and setAt is the creation time
// of the best lap.
const std::string kOverviewHead =
    R"({"totalSessions":5,"totalLaps":9,"validLaps":8,"totalDistanceKm":58.951,"totalTimeMs":997000,)"
    R"("personalBests":[{"game":"f1_24","track":"Monza","car":"McLaren","lapId":13,"sessionId":6,"lapTimeMs":80500,)"
    R"("setAt":1710412400000},{"game":"f1_24","track":null,"car":null,"lapId":7,"sessionId":2,"lapTimeMs":90000,)"
    R"("setAt":1710117100000}],)";

// With no rows, sums must come out as 0 or 0.0 and lists as [], never null.
TEST(Overview, EmptyDatabase) {
  LocalDataHarness h(/*seeded=*/false);
  EXPECT_EQ(h.run("get_overview").text,
            R"({"totalSessions":0,"totalLaps":0,"validLaps":0,"totalDistanceKm":0.0,"totalTimeMs":0,)"
            R"("personalBests":[],"activity":[]})");
}

// The fixture's laps date from March 2024, far outside the 27-day window that ends at the clock's
// present time, so activity is empty while the totals and personal bests still cover every date.
TEST(Overview, FixtureThroughTheCommandHasNoRecentActivity) {
  ScopedTimeZone tz(kUtc);
  LocalDataHarness h;
  // Sessions with a lap of any source (the rival-only session 8 too); player figures only;
  // the fastest lap itself describes each personal best.
  EXPECT_EQ(h.run("get_overview").text, kOverviewHead + R"("activity":[]})");
}

// The days add up to 4 + 2 + 2 + 3 = 11 laps against totalLaps of 9: the two sprint runs of 12
// March count as activity but not as laps.
TEST(Overview, ActivityPerLocalDayInTheWindow) {
  LocalDataHarness h;
  const std::int64_t now = test::kT0 + 6 * kDay;
  {
    ScopedTimeZone tz(kUtc);
    EXPECT_EQ(overview_json(overview_at(h, now)),
              kOverviewHead + R"("activity":[{"day":"2024-03-10","laps":4},{"day":"2024-03-11","laps":2},)"
                              R"({"day":"2024-03-12","laps":2},{"day":"2024-03-14","laps":3}]})");
  }
  {
    // One hour west: the first session's laps fall on the Saturday.
    ScopedTimeZone tz(kMinus1);
    const Overview o = overview_at(h, now);
    // Still four days: the laps just after midnight each move back one day together (the 11th
    // becomes the 10th), and those of the 14th, at 10:3x UTC, stay on their date.
    ASSERT_EQ(o.activity.size(), 4u);
    EXPECT_EQ(o.activity[0].day, "2024-03-09");
    EXPECT_EQ(o.activity[0].laps, 4);
    EXPECT_EQ(o.activity[1].day, "2024-03-10");
  }
}

// At exactly 27 days the oldest lap is still inside the window. One millisecond later it drops out
// alone, so its day stays in the list with 3 laps instead of 4.
TEST(Overview, WindowIsTwentySevenDaysInclusive) {
  ScopedTimeZone tz(kUtc);
  LocalDataHarness h;
  const std::int64_t lap1 = 1710030700000;  // the oldest player lap
  Overview o = overview_at(h, lap1 + 27 * kDay);
  ASSERT_FALSE(o.activity.empty());
  EXPECT_EQ(o.activity[0].day, "2024-03-10");
  EXPECT_EQ(o.activity[0].laps, 4);
  o = overview_at(h, lap1 + 27 * kDay + 1);
  EXPECT_EQ(o.activity[0].laps, 3);
}

// Counts and sums are zero here, but values that need at least one lap (firstLapAt, lastLapAt,
// topSpeed, longestSession) are null. The free-roam test below edits a copy of this text, so the
// two must keep the same key order.
const std::string kEmptyStats =
    R"({"freeRoam":{"movingMs":0,"distanceKm":0.0,"activeDays":0},"totalLaps":0,"sprintRuns":0,"validLaps":0,)"
    R"("flyingLaps":0,"distanceKm":0.0,"drivingMs":0,"sessions":0,"firstLapAt":null,"lastLapAt":null,"tracks":[],)"
    R"("cars":[],"games":[],"days":[],"heatmap":[],"topSpeed":null,"longestSession":null})";

TEST(Stats, EmptyDatabase) {
  LocalDataHarness h(/*seeded=*/false);
  EXPECT_EQ(h.run("get_stats").text, kEmptyStats);
}

using Cell = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// The answer without its heat map (whose order is not fixed) and the heat map's cells, sorted.
std::pair<std::string, std::vector<Cell>> split_heatmap(const std::string& text) {
  // The cells are flat objects, so the first ']' after the key closes the array. If either mark is
  // missing, the whole text comes back with no cells and the caller's comparison fails instead of
  // the helper.
  const auto begin = text.find(R"("heatmap":[)");
  const auto end = text.find(']', begin);
  if (begin == std::string::npos || end == std::string::npos) return {text, {}};
  std::vector<Cell> cells;
  // The key with its bracket is 11 characters long, so begin + 10 is the '[' itself, and a length
  // of end - begin - 9 runs up to and including the ']'. What is parsed is therefore a complete
  // JSON array.
  for (const auto& c : nlohmann::json::parse(text.substr(begin + 10, end - begin - 9)))
    cells.emplace_back(c.at("weekday").get<std::int64_t>(), c.at("hour").get<std::int64_t>(),
                       c.at("laps").get<std::int64_t>());
  std::sort(cells.begin(), cells.end());
  return {text.substr(0, begin) + R"("heatmap":[])" + text.substr(end + 1), cells};
}

TEST(Stats, FixtureExactly) {
  ScopedTimeZone tz(kUtc);
  LocalDataHarness h;
  const CommandAnswer a = h.run("get_stats");
  ASSERT_TRUE(a.ok) << a.text;
  const auto [rest, cells] = split_heatmap(a.text);
  // Driving time includes sprint runs but not free roam: 584000 + 175000 on the tracks plus 238000
  // of sprints gives 997000, and the 900000 ms of free roam stay apart. The cars and the days add
  // up to the same 997000. The sprint car and game therefore appear with 0 laps but with their
  // driving time.
  EXPECT_EQ(
      rest,
      R"({"freeRoam":{"movingMs":900000,"distanceKm":17.34575,"activeDays":2},"totalLaps":9,"sprintRuns":2,)"
      R"("validLaps":8,"flyingLaps":6,"distanceKm":58.951,"drivingMs":997000,"sessions":4,)"
      R"("firstLapAt":1710030700000,"lastLapAt":1710412500000,)"
      // Sprint runs never appear in tracks; the first session's best is Monza's firstBestMs.
      R"("tracks":[{"game":"f1_24","track":"Monza","laps":7,"distanceKm":40.551,"drivingMs":584000,"sessions":2,)"
      R"("bestLapMs":80500,"firstBestMs":81500,"lastDriven":1710412500000},)"
      R"({"game":"f1_24","track":null,"laps":2,"distanceKm":10.0,"drivingMs":175000,"sessions":1,)"
      R"("bestLapMs":90000,"firstBestMs":90000,"lastDriven":1710117200000}],)"
      R"("cars":[{"name":"Ferrari","laps":4,"drivingMs":338500},{"name":"McLaren","laps":3,"drivingMs":245500},)"
      R"({"name":"Unknown car","laps":2,"drivingMs":175000},{"name":"Audi R8","laps":0,"drivingMs":238000}],)"
      R"("games":[{"name":"f1_24","laps":9,"drivingMs":759000},{"name":"forza_horizon","laps":0,"drivingMs":238000}],)"
      R"("days":[{"day":"2024-03-10","laps":4,"drivingMs":338500},{"day":"2024-03-11","laps":2,"drivingMs":175000},)"
      R"({"day":"2024-03-12","laps":2,"drivingMs":238000},{"day":"2024-03-14","laps":3,"drivingMs":245500}],)"
      R"("heatmap":[],)"
      // Invalid laps count for the top speed; the rival's faster lap does not.
      R"("topSpeed":{"kph":335.0,"game":"f1_24","track":"Monza","lapId":3},)"
      R"("longestSession":{"sessionId":1,"game":"f1_24","track":"Monza","laps":4,"drivingMs":338500,)"
      R"("startedAt":1710030600000}})");
  // Sunday 00:3x for the first session, Thursday 10:3x for session 6.
  EXPECT_EQ(cells, (std::vector<Cell>{{0, 0, 4}, {1, 0, 2}, {2, 0, 2}, {4, 10, 3}}));
}

TEST(Stats, HeatMapAndDaysFollowTheLocalTimeZone) {
  LocalDataHarness h;
  {
    // Three hours east moves hour 0 to 3 and hour 10 to 13 without crossing midnight, so the
    // weekdays stay as in UTC.
    ScopedTimeZone tz(kPlus3);
    EXPECT_EQ(split_heatmap(h.run("get_stats").text).second,
              (std::vector<Cell>{{0, 3, 4}, {1, 3, 2}, {2, 3, 2}, {4, 13, 3}}));
  }
  {
    // Saturday 23:3x local for the first session.
    ScopedTimeZone tz(kMinus1);
    auto conn = h.db->lock();
    const Stats s = query_stats(conn->conn());
    std::vector<Cell> cells;
    for (const auto& c : s.heatmap) cells.emplace_back(c.weekday, c.hour, c.laps);
    std::sort(cells.begin(), cells.end());
    // Weekday 0 is Sunday. Going one hour back from 00:3x changes the weekday too: Sunday's 4 laps
    // land on Saturday (6) at 23, Monday's on Sunday, Tuesday's on Monday, while Thursday's only
    // go from 10 to 9.
    EXPECT_EQ(cells, (std::vector<Cell>{{0, 23, 2}, {1, 23, 2}, {4, 9, 3}, {6, 23, 4}}));
    ASSERT_EQ(s.days.size(), 4u);
    EXPECT_EQ(s.days[0].day, "2024-03-09");
  }
}

// Session 1 has only an invalid lap of 85000, so the first best comes from session 2 (91000, its
// faster lap) and the overall best from session 3 (90000). The invalid lap still counts among the
// track's 4 laps. Session 4's single sprint of 600000 ms outlasts session 2's 183000, yet it
// reports 0 laps and adds no track.
TEST(Stats, FirstBestSkipsASessionWithoutValidFlyingLapsAndSprintOnlySessionCanBeLongest) {
  LocalDataHarness h(/*seeded=*/false);
  {
    auto conn = h.db->lock();
    conn->conn().exec(R"SQL(
      INSERT INTO sessions (id, game, session_key, track, started_at, updated_at, uuid) VALUES
        (1, 'f1_25', 'a', 'Suzuka', 100, 100, 'a'), (2, 'f1_25', 'b', 'Suzuka', 200, 200, 'b'),
        (3, 'f1_25', 'c', 'Suzuka', 300, 300, 'c'), (4, 'forza_horizon', 'd', 'Route', 400, 400, 'd');
      INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace,
                        source, kind, uuid) VALUES
        (1, 1, 85000, 0, 300, 5800, 1000, '{}', 'player', 'flying', 'l1'),
        (2, 1, 92000, 1, 300, 5800, 2000, '{}', 'player', 'flying', 'l2'),
        (2, 2, 91000, 1, 300, 5800, 3000, '{}', 'player', 'flying', 'l3'),
        (3, 1, 90000, 1, 300, 5800, 4000, '{}', 'player', 'flying', 'l4'),
        (4, 1, 600000, 1, 250, 9000, 5000, '{}', 'player', 'sprint', 'l5');
    )SQL");
  }
  auto conn = h.db->lock();
  const Stats s = query_stats(conn->conn());
  ASSERT_EQ(s.tracks.size(), 1u);
  EXPECT_EQ(s.tracks[0].bestLapMs, 90000);
  EXPECT_EQ(s.tracks[0].firstBestMs, 91000);
  EXPECT_EQ(s.tracks[0].laps, 4);
  ASSERT_TRUE(s.longestSession);
  EXPECT_EQ(s.longestSession->sessionId, 4);
  EXPECT_EQ(s.longestSession->laps, 0);
  EXPECT_EQ(s.sprintRuns, 1);
  EXPECT_EQ(s.totalLaps, 4);
}

TEST(Stats, FreeRoamAloneFillsOnlyFreeRoam) {
  LocalDataHarness h(/*seeded=*/false);
  {
    auto conn = h.db->lock();
    // The distance is stored in metres: 2500.0 must be answered as 2.5 km.
    conn->conn().exec("INSERT INTO horizon_free_roam VALUES ('2024-01-01', 1000, 2500.0)");
  }
  std::string expected = kEmptyStats;
  // "distanceKm":0.0 also occurs outside freeRoam, so the search text spans all three free-roam
  // fields to hit the right place.
  const std::string before = R"("movingMs":0,"distanceKm":0.0,"activeDays":0)";
  expected.replace(expected.find(before), before.size(), R"("movingMs":1000,"distanceKm":2.5,"activeDays":1)");
  EXPECT_EQ(h.run("get_stats").text, expected);
}

// Player laps at many instants around the zones' changes of offset, local midnights, 1971 and 2038,
// and a few rival laps; each zone's days, heat map and activity must be the database's own
// conversion of every lap.
class LocalDatesTest : public ::testing::TestWithParam<const char*> {};

// Both sides read the same process time zone: the code under test through its own conversion, the
// expected rows through SQLite's 'localtime' modifier. The zone is set only after the inserts,
// because stored instants do not depend on it.
TEST_P(LocalDatesTest, DaysHeatMapAndActivityMatchTheDatabasesLocalTime) {
  LocalDataHarness h(/*seeded=*/false);
  constexpr std::int64_t kHour = 3'600'000;
  // The negative instants pin down rounding: SQLite's integer division truncates toward zero, so
  // -500 / 1000 is second 0 and -1500 / 1000 is second -1. Rounding down would put -500 on the
  // last day of 1969 in UTC.
  std::vector<std::int64_t> instants = {-1500,         -500,         0, 999, 31535999999, 31536000000, 2145916799999,
                                        2145916800000, 4102444800000};
  // 2024-03-31, 2024-04-07, 2024-10-06, 2024-10-27, 2024-11-03 (00:00 UTC): changes of offset in
  // Europe, the south and America are on or next to these days.
  for (const std::int64_t day : {1711843200000, 1712448000000, 1728172800000, 1729987200000, 1730592000000}) {
    // Seven minutes share no factor with 60, so over the 72 hours the steps reach every minute of
    // the hour instead of repeating a few.
    for (std::int64_t t = day - 36 * kHour; t < day + 36 * kHour; t += 7 * 60'000) instants.push_back(t);
    // Adds the milliseconds on both sides of each whole hour near midnight, plus the half hour,
    // where a wrong offset would move a lap to another day or hour.
    for (std::int64_t hour = -3; hour <= 3; ++hour)
      for (const std::int64_t edge : {-1000, -1, 0, 999, 1000, 1800000}) instants.push_back(day + hour * kHour + edge);
  }
  {
    auto conn = h.db->lock();
    Connection& c = conn->conn();
    c.exec(
        "INSERT INTO sessions (id, game, session_key, started_at, updated_at, uuid) VALUES (1, 'f1_25', 'k', 0, 0, "
        "'u')");
    Statement ins = c.prepare(
        "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace, "
        "source, uuid) VALUES (1, 1, ?1, 1, 300, 5000, ?2, '{}', ?3, lower(hex(randomblob(16))))");
    for (std::size_t i = 0; i < instants.size(); ++i) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      ins.reset();
      // Every lap gets its own time (80000, 80001, ...), so a lap put on the wrong day shows in
      // that day's sum even if the counts happen to agree. One lap in ten is a rival's and must be
      // left out everywhere.
      ins.bind(1, static_cast<std::int64_t>(80000 + i)).bind(2, instants[i]).bind(3, i % 10 == 3 ? "rival" : "player");
      ins.run();
    }
  }
  ScopedTimeZone tz(GetParam());
  auto conn = h.db->lock();
  Connection& c = conn->conn();

  const Stats s = query_stats(c);
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> days, expectedDays;
  for (const auto& d : s.days) days.emplace_back(d.day, d.laps, d.drivingMs);
  {
    Statement st = c.prepare(
        "SELECT date(created_at / 1000, 'unixepoch', 'localtime') AS day, COUNT(*), SUM(lap_time_ms) "
        "FROM laps WHERE source = 'player' GROUP BY day ORDER BY day");
    while (st.step()) expectedDays.emplace_back(st.column_text(0), st.column_int64(1), st.column_int64(2));
  }
  EXPECT_EQ(days, expectedDays);

  std::vector<Cell> cells, expectedCells;
  for (const auto& cell : s.heatmap) cells.emplace_back(cell.weekday, cell.hour, cell.laps);
  {
    Statement st = c.prepare(
        "SELECT CAST(strftime('%w', created_at / 1000, 'unixepoch', 'localtime') AS INTEGER), "
        "CAST(strftime('%H', created_at / 1000, 'unixepoch', 'localtime') AS INTEGER), COUNT(*) "
        "FROM laps WHERE source = 'player' GROUP BY 1, 2 ORDER BY 1, 2");
    while (st.step()) expectedCells.emplace_back(st.column_int64(0), st.column_int64(1), st.column_int64(2));
  }
  EXPECT_EQ(cells, expectedCells);

  // The window starts on the autumn change day, on a lap's exact instant.
  const std::int64_t cutoff = 1729987200000 - 36 * kHour + 7 * 60'000 * 5;
  // Adding the window length cancels its subtraction inside the query, so the window opens exactly
  // at cutoff. That is step 5 of the seven-minute loop and a player's lap, which an exclusive
  // comparison would lose. The laps of 2038 and 2100 lie after this "now" and are still expected,
  // as the window has no upper end.
  const Overview o = query_overview(c, cutoff + kActivityWindowMs);
  std::vector<std::pair<std::string, std::int64_t>> activity, expectedActivity;
  for (const auto& d : o.activity) activity.emplace_back(d.day, d.laps);
  {
    Statement st = c.prepare(
        "SELECT date(created_at / 1000, 'unixepoch', 'localtime') AS day, COUNT(*) "
        "FROM laps WHERE created_at >= ?1 AND source = 'player' GROUP BY day ORDER BY day");
    st.bind(1, cutoff);
    while (st.step()) expectedActivity.emplace_back(st.column_text(0), st.column_int64(1));
  }
  EXPECT_EQ(activity, expectedActivity);
  // Guards against two nearly empty results agreeing: more than 24 cells means that more than one
  // weekday is covered.
  EXPECT_GT(expectedCells.size(), 24u);  // the instants reach most hours
}

// The rules are written out in the strings, so no installed zone database is needed. The last zone
// is 44 minutes 30 seconds west and would expose a conversion that assumes offsets of whole
// minutes. GoogleTest allows only letters, digits and underscores in parameter names, hence the
// name generator.
INSTANTIATE_TEST_SUITE_P(Zones, LocalDatesTest,
                         ::testing::Values("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                           // half-hour offsets, changing in the middle of a UTC hour
                                           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0/2",
                                           "<+0530>-5:30<+0630>-6:30,M3.5.0/1,M10.5.0/1", "<+0545>-5:45",
                                           "<-004430>0:44:30"),
                         test::NameFromText());

// Ties on every sort key: equal lap counts, equal records and sessions starting together.
TEST(Stats, TiesKeepAFixedOrder) {
  LocalDataHarness h(/*seeded=*/false);
  {
    auto conn = h.db->lock();
    conn->conn().exec(R"SQL(
      INSERT INTO sessions (id, game, session_key, track, car, started_at, updated_at, uuid) VALUES
        (1, 'f1_25', 'a', 'Monza', 'B', 100, 100, 'a'), (2, 'f1_25', 'b', NULL, 'A', 100, 100, 'b'),
        (3, 'acc', 'c', 'Spa', NULL, 50, 50, 'c'), (4, 'f1_25', 'd', 'Monza', 'A', 100, 100, 'd');
      INSERT INTO laps (id, session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace,
                        source, kind, uuid) VALUES
        (1, 1, 1, 90000, 1, 300, 5000, 1000, '{}', 'player', 'flying', 'l1'),
        (2, 1, 2, 88000, 1, 310, 5000, 1100, '{}', 'player', 'flying', 'l2'),
        (3, 1, 3, 89000, 0, 200, 5000, 1200, '{}', 'player', 'flying', 'l3'),
        (4, 4, 1, 88500, 1, 310, 5000, 900, '{}', 'player', 'flying', 'l4'),
        (5, 2, 1, 95000, 1, 250, 5000, 1100, '{}', 'player', 'flying', 'l5'),
        (6, 2, 2, 96000, 1, 250, 5000, 1150, '{}', 'player', 'flying', 'l6'),
        (7, 2, 3, 99000, 1, 250, 5000, 1160, '{}', 'player', 'flying', 'l7'),
        (8, 3, 1, 93000, 1, 250, 5000, 1100, '{}', 'player', 'flying', 'l8'),
        (9, 3, 2, 98000, 1, 250, 5000, 1170, '{}', 'player', 'flying', 'l9'),
        (10, 3, 3, 99000, 1, 250, 5000, 1180, '{}', 'player', 'flying', 'l10');
    )SQL");
  }
  auto conn = h.db->lock();
  const Stats s = query_stats(conn->conn());
  std::vector<std::pair<std::string, std::optional<std::string>>> tracks;
  for (const auto& t : s.tracks) tracks.emplace_back(t.game, t.track);
  // Monza (4 laps), then the two tracks of 3 laps by game and track.
  EXPECT_EQ(tracks, (decltype(tracks){{"f1_25", "Monza"}, {"acc", "Spa"}, {"f1_25", std::nullopt}}));
  // Sessions 1 and 4 start together: the smaller id is the first session.
  EXPECT_EQ(s.tracks[0].firstBestMs, 88000);
  // A has 3 laps from session 2 and 1 from session 4. B and the missing car have 3 each, and the
  // missing one, named "Unknown car", is expected ahead of B.
  std::vector<std::string> cars;
  for (const auto& n : s.cars) cars.push_back(n.name);
  EXPECT_EQ(cars, (std::vector<std::string>{"A", "Unknown car", "B"}));
  // Laps 2 and 4 both reach 310. Lap 2 is expected although lap 4 was created earlier, at 900
  // against 1100.
  ASSERT_TRUE(s.topSpeed);
  EXPECT_EQ(s.topSpeed->lapId, 2);
  // Sessions 2 and 3 both add up to 290000 ms (95000 + 96000 + 99000 and 93000 + 98000 + 99000).
  // Session 2 is expected even though session 3 started earlier.
  ASSERT_TRUE(s.longestSession);
  EXPECT_EQ(s.longestSession->sessionId, 2);

  const Overview o = query_overview(conn->conn(), 0);
  std::vector<std::pair<std::int64_t, std::int64_t>> bests;  // (lap, set at)
  // Personal bests run from the latest set to the earliest, and only a tie falls back to game and
  // track. An absent track sorts before "Monza" here, unlike in the track list above, where
  // Monza's extra lap puts it first.
  for (const auto& pb : o.personalBests) bests.emplace_back(pb.lapId, pb.setAt);
  // All three set at 1100: by game and track.
  EXPECT_EQ(bests, (decltype(bests){{8, 1100}, {5, 1100}, {2, 1100}}));
}

// Of laps sharing the best time the earliest set is the personal best; a lap whose session row is
// gone counts in the totals and the days only.
TEST(Overview, EqualBestTimesAndLapsWithoutASession) {
  LocalDataHarness h(/*seeded=*/false);
  {
    auto conn = h.db->lock();
    // Lap 6 points to session 99, which does not exist, so foreign keys have to be off for the
    // insert. It is the fastest lap in both time and speed, so it would win every record if it
    // were not left out.
    conn->conn().exec(R"SQL(
      PRAGMA foreign_keys = OFF;
      INSERT INTO sessions (id, game, session_key, track, car, started_at, updated_at, uuid) VALUES
        (1, 'f1_25', 'a', 'Monza', 'X', 0, 0, 'a'), (2, 'f1_25', 'b', 'Monza', 'Y', 0, 0, 'b');
      INSERT INTO laps (id, session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace,
                        source, kind, uuid) VALUES
        (1, 2, 1, 80000, 1, 300, 5000, 2000, '{}', 'player', 'flying', 'l1'),
        (3, 1, 1, 80000, 1, 300, 5000, 1000, '{}', 'player', 'flying', 'l3'),
        (5, 2, 2, 80000, 1, 300, 5000, 1000, '{}', 'player', 'flying', 'l5'),
        (6, 99, 1, 70000, 1, 400, 5000, 3000, '{}', 'player', 'flying', 'l6');
      PRAGMA foreign_keys = ON;
    )SQL");
  }
  ScopedTimeZone tz(kUtc);
  auto conn = h.db->lock();
  const Overview o = query_overview(conn->conn(), 0);
  ASSERT_EQ(o.personalBests.size(), 1u);
  // Laps 1, 3 and 5 share 80000. Lap 1 was set later, and laps 3 and 5 both at 1000, so the
  // smaller id decides, and the car is the one from that lap's session.
  EXPECT_EQ(o.personalBests[0].lapId, 3);
  EXPECT_EQ(o.personalBests[0].car, "X");
  EXPECT_EQ(o.totalLaps, 4);
  // Three laps of 80000 plus the 70000 of the lap without a session.
  EXPECT_EQ(o.totalTimeMs, 310000);

  const Stats s = query_stats(conn->conn());
  EXPECT_EQ(s.totalLaps, 4);
  // Counts the distinct session ids found on laps, 1, 2 and 99, so the absent session is included
  // here while tracks and games below leave its lap out.
  EXPECT_EQ(s.sessions, 3);
  ASSERT_EQ(s.days.size(), 1u);
  EXPECT_EQ(s.days[0].laps, 4);
  ASSERT_EQ(s.tracks.size(), 1u);
  EXPECT_EQ(s.tracks[0].laps, 3);
  EXPECT_EQ(s.tracks[0].bestLapMs, 80000);
  ASSERT_EQ(s.games.size(), 1u);
  EXPECT_EQ(s.games[0].laps, 3);
  // The 400 of lap 6 is ignored. The other three tie at 300, and the smallest id is expected
  // although lap 1 was created last of them.
  ASSERT_TRUE(s.topSpeed);
  EXPECT_EQ(s.topSpeed->lapId, 1);
}

// A database error reaches the caller as the answer's text. The poisoning comes second because it
// lasts: both later commands fail on the lock, and get_stats no longer gets as far as the missing
// table.
TEST(Statistics, FailuresAnswerTheirText) {
  LocalDataHarness h;
  {
    auto conn = h.db->lock();
    conn->conn().exec("DROP TABLE horizon_free_roam");
  }
  EXPECT_EQ(h.run("get_stats").text, "no such table: horizon_free_roam");
  h.db->poison();
  EXPECT_EQ(h.run("get_stats").text, "poisoned lock: another task failed inside");
  EXPECT_EQ(h.run("get_overview").text, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velomark
