// Real Forza recordings through the real Forza source and recorder on a database file: directly
// frame by frame, and through the packet channel into the running processor.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "listener/capture_format.h"
#include "listener/listener_status.h"
#include "listener/packet_processor.h"
#include "listener/recorder_link.h"
#include "recorder/lap_store.h"
#include "recorder/recorder.h"
#include "support/intake.h"
#include "telemetry/forza/forza_source.h"

namespace velomark {
namespace {

using test::RecordingApp;
using test::TempDir;
using test::wait_until;

// Throws instead of returning an empty list, so a missing recording fails the test at once rather
// than as a confusing count further down.
std::vector<CaptureRecord> fixture(const char* name) {
  auto capture = read_capture_file(std::string(VELOMARK_FIXTURES_DIR) + "/forza/" + name);
  if (!capture) throw std::runtime_error(std::string("cannot read fixture ") + name);
  return std::move(capture->records);
}

// Drops everything up to the first '|' of each log line, so the texts can be compared without the
// part that varies. A line without '|' is kept whole, because npos + 1 wraps to 0.
std::vector<std::string> messages(const RecorderState& state) {
  std::vector<std::string> out;
  for (const auto& l : recorder_log_lines(state)) out.push_back(l.substr(l.find('|') + 1));
  return out;
}

// Looks for NaN and infinity in the frame's floating-point values; fuel is optional and only
// checked when the packet gave one.
bool frame_is_finite(const TelemetryFrame& f) {
  bool ok = std::isfinite(f.speedKph) && std::isfinite(f.rpm) && std::isfinite(f.maxRpm) && std::isfinite(f.throttle) &&
            std::isfinite(f.brake) && std::isfinite(f.clutch) && std::isfinite(f.steer) &&
            std::isfinite(f.lapDistance) && std::isfinite(f.gLat) && std::isfinite(f.gLong);
  for (float v : f.position) ok = ok && std::isfinite(v);
  for (float v : f.tyreTemps) ok = ok && std::isfinite(v);
  if (f.fuel) ok = ok && std::isfinite(*f.fuel);
  return ok;
}

// accepted counts packets the source recognised and frames those that also decoded to a frame, so
// the difference is the packets sent while no race was on.
struct Replayed {
  std::size_t accepted = 0, frames = 0;
  std::vector<LapRecord> laps;
};

// Feeds the records through accepts, decode and recorder_on_frame in file order, without threads
// or clock waits. The source is new for each call, while the recorder state belongs to the caller,
// who can inspect its log and session afterwards.
Replayed replay(const std::vector<CaptureRecord>& records, RecorderState& state) {
  ForzaSource source;
  Replayed r;
  for (const auto& rec : records) {
    const PacketBytes bytes(rec.bytes.data(), rec.bytes.size());
    if (!source.accepts(bytes)) continue;
    ++r.accepted;
    auto frame = source.decode(bytes);
    if (!frame) continue;
    ++r.frames;
    // The number printed on failure counts accepted packets from 1, not positions in the
    // recording.
    EXPECT_TRUE(frame_is_finite(*frame)) << "packet " << r.accepted;
    // One frame can complete more than one lap, so the result is a list and is appended as a
    // whole.
    auto laps = recorder_on_frame(state, *frame);
    r.laps.insert(r.laps.end(), laps.begin(), laps.end());
  }
  return r;
}

TEST(ForzaRealData, MotorsportLapIsRecordedWithTheGamesTime) {
  TempDir dir;
  auto db = test::open_test_db(dir);
  RecorderState state = make_processor_recorder(db);
  const auto records = fixture("fm7-dash-311-one-lap.xvcap");
  // Pins the recording itself: the counts and times below hold only for exactly these packets.
  ASSERT_EQ(records.size(), 5637u);

  const Replayed r = replay(records, state);
  EXPECT_EQ(r.accepted, 5637u);
  EXPECT_EQ(r.frames, 5637u - 206u);  // race-on 0 gives no frame
  ASSERT_EQ(r.laps.size(), 1u) << ::testing::PrintToString(messages(state));
  const LapRecord& lap = r.laps[0];
  EXPECT_EQ(lap.lapNumber, 1);
  // 64298 ms is the 1:04.298 shown in the log line checked below.
  EXPECT_EQ(lap.lapTimeMs, 64298);
  EXPECT_EQ(lap.kind, "flying");
  EXPECT_EQ(lap.source, "player");
  EXPECT_TRUE(lap.valid);
  // The whole log is compared, so an extra line, such as a second session or a discarded lap,
  // fails the test too.
  EXPECT_EQ(messages(state), (std::vector<std::string>{"New forza_motorsport session", "Lap 1 saved: 1:04.298"}));

  auto g = db->lock();
  ASSERT_TRUE(g.ok());
  auto st = g->conn().prepare(
      "SELECT s.game, s.session_key, s.track, s.car, s.session_type, l.lap_time_ms, l.kind, l.length_m "
      "FROM laps l JOIN sessions s ON s.id = l.session_id");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "forza_motorsport");
  EXPECT_EQ(st.column_text(1), "forza_motorsport:3213-1");
  EXPECT_TRUE(st.is_null(2));  // 311-byte packets carry no track
  EXPECT_EQ(st.column_text(3), "Car #3213 - X 834");
  EXPECT_EQ(st.column_text(4), "Session");
  EXPECT_EQ(st.column_int64(5), 64298);
  EXPECT_EQ(st.column_text(6), "flying");
  EXPECT_GT(st.column_double(7), 1000.0);
  // A second row would mean that the lap was stored twice or that another lap was made up from the
  // run-up or the end of the recording.
  EXPECT_FALSE(st.step());

  // The race starts with the car standing on the grid (x -132.1 m, 748 rpm), 13 m before the line:
  // the first packet reports 0 m travelled, the next ones -12.975 m. The lap begins where the car
  // crosses the line at 52 km/h, as the game's lap clock restarts.
  const auto detail = load_lap_detail(g->conn(), lap.id);
  ASSERT_TRUE(detail.has_value());
  const LapTrace& trace = detail->trace;
  ASSERT_GE(trace.sample_count(), 2u);
  // The first sample fits the crossing: 51.9 km/h is about 14.4 m/s, so 10 ms after the line the
  // car is about 0.14 m past it, stored as 0.1. Had the 13 m run-up been counted, distance and
  // time would both start higher.
  EXPECT_FLOAT_EQ(trace.d[0], 0.1f);
  EXPECT_EQ(trace.t[0], 10u);
  EXPECT_FLOAT_EQ(trace.speed[0], 51.9f);
  EXPECT_FLOAT_EQ(trace.rpm[0], 4395.0f);
  EXPECT_FLOAT_EQ(trace.x[0], -145.5f);
  EXPECT_GT(trace.d[1], trace.d[0]);
  // No sample may lie after the finish, or the trace would run past the lap time.
  EXPECT_LE(trace.t.back(), 64298u);

  // The web tests' real lap is this stored trace text, byte for byte. VELOMARK_WRITE_WEB_FIXTURE=1 writes it anew
  // after a change to how laps are recorded.
  auto text = g->conn().prepare("SELECT trace FROM laps WHERE id = ?");
  text.bind(1, lap.id);
  ASSERT_TRUE(text.step());
  const std::string stored = text.column_text(0);
  const std::string web_fixture = std::string(VELOMARK_SOURCE_DIR) + "/web/src/analysis/fixtures/fm7-lap.json";
  // Writing comes before reading, so a run with the variable set compares against the new file.
  // The temporary stream closes at the end of the statement, which flushes the text in time, and
  // binary mode keeps line ends untouched.
  if (std::getenv("VELOMARK_WRITE_WEB_FIXTURE")) std::ofstream(web_fixture, std::ios::binary) << stored;
  std::ifstream in(web_fixture, std::ios::binary);
  ASSERT_TRUE(in) << web_fixture;
  const std::string fixture_text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long texts on a mismatch.
  EXPECT_TRUE(fixture_text == stored) << web_fixture
                                      << " is not the stored trace; rerun with VELOMARK_WRITE_WEB_FIXTURE=1";
}

// Free roam has no laps, so frames must decode while the recorder opens no session and returns no
// lap. Only the driving time and distance are stored, in horizon_free_roam.
TEST(ForzaRealData, HorizonFreeRoamGivesFramesNoLapAndFreeRoamTime) {
  TempDir dir;
  auto db = test::open_test_db(dir);
  RecorderState state = make_processor_recorder(db);
  const auto records = fixture("fh5-324-free-roam.xvcap");
  ASSERT_EQ(records.size(), 2121u);

  ForzaSource source;
  std::size_t frames = 0;
  for (const auto& rec : records) {
    const PacketBytes bytes(rec.bytes.data(), rec.bytes.size());
    // Acceptance does not depend on race-on: menu and pause packets are accepted too and only then
    // give no frame.
    ASSERT_TRUE(source.accepts(bytes));
    auto frame = source.decode(bytes);
    if (!frame) continue;
    ++frames;
    EXPECT_EQ(frame->game, GameId::ForzaHorizon);
    EXPECT_EQ(frame->sessionType, "Horizon Event");
    EXPECT_EQ(frame->racePosition, 0);
    EXPECT_TRUE(frame->gameClockMs.has_value());
    EXPECT_TRUE(frame_is_finite(*frame));
    EXPECT_TRUE(recorder_on_frame(state, *frame).empty());
  }
  // Race-on is 0 in the other packets (menus, pauses).
  std::size_t raceOff = 0;
  // The packet starts with the four-byte race-on field, so four zero bytes mean off. Counting them
  // from the raw bytes checks the decoder independently: 2121 - 1938 = 183 packets.
  for (const auto& rec : records)
    raceOff += rec.bytes[0] == 0 && rec.bytes[1] == 0 && rec.bytes[2] == 0 && rec.bytes[3] == 0;
  EXPECT_EQ(frames, records.size() - raceOff);
  EXPECT_EQ(frames, 1938u);
  // A second without frames ends the drive: what is pending is written out.
  recorder_end_idle_period(state);
  EXPECT_TRUE(recorder_log_lines(state).empty()) << ::testing::PrintToString(messages(state));
  EXPECT_FALSE(state.session.has_value());

  auto g = db->lock();
  ASSERT_TRUE(g.ok());
  auto counts = g->conn().prepare("SELECT (SELECT COUNT(*) FROM laps), (SELECT COUNT(*) FROM sessions)");
  ASSERT_TRUE(counts.step());
  EXPECT_EQ(counts.column_int64(0), 0);
  EXPECT_EQ(counts.column_int64(1), 0);
  // SQLite compares the day itself and yields 1 on a match, so the test needs no date handling of
  // its own.
  auto st = g->conn().prepare("SELECT day = date('now', 'localtime'), moving_ms, distance_m FROM horizon_free_roam");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int64(0), 1);
  const std::int64_t moving = st.column_int64(1);
  const double distance = st.column_double(2);
  // 31.5 s recorded, mostly driving, at up to 142.8 km/h.
  EXPECT_EQ(moving, 28765);
  EXPECT_NEAR(distance, 671.3, 0.05);
  // An upper bound from the top speed: 142.8 km/h is 39.7 m/s, which over 28.765 s gives about
  // 1141 m. A distance above that would mean that jumps in position were counted as driving.
  EXPECT_LT(distance, 142.8 / 3.6 * moving / 1000.0);
  // The whole drive must end up in a single row, not one row per write.
  EXPECT_FALSE(st.step());
}

// The 232-byte format must be turned down by each default source, not just the Forza one, or
// another game's source could claim these packets.
TEST(ForzaRealData, SledRecordingIsNotAccepted) {
  const auto records = fixture("fm7-sled-232-lap.xvcap");
  ASSERT_EQ(records.size(), 5807u);
  const SourceList sources = make_default_sources();
  for (const auto& rec : records) {
    // ASSERT stops at the first failure; EXPECT could report thousands of identical ones over 5807
    // packets.
    ASSERT_EQ(rec.bytes.size(), 232u);
    const PacketBytes bytes(rec.bytes.data(), rec.bytes.size());
    for (const auto& s : sources) ASSERT_FALSE(s->accepts(bytes)) << s->name();
  }
}

}  // namespace
}  // namespace velomark
