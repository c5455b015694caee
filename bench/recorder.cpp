// Recorder throughput and the cost of saving a lap.
//
// BM_RecorderFrames: frames per second through recorder_on_frame on a real database file, F1-like
// frames at 60 Hz on a 5,793 m track, so a lap of 5,400 frames (about 5,400 samples) is saved
// every 5,400 frames.
// BM_SaveLapOn10kLaps: one save_lap of such a lap (session update, trace text, insert, read-back)
// on a database that already holds 10,000 laps. As in the program, commits do not checkpoint the WAL;
// the checkpoint the processor's tick runs after each save is left out of the time and reported as
// checkpoint_ms. VELOMARK_BENCH_AUTOCHECKPOINT=<pages> puts SQLite's auto-checkpoint back (1000 is its
// default) to time a save that checkpoints inside its commit.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_handle.h"
#include "recorder/lap_store.h"
#include "recorder/recorder.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

constexpr int kFramesPerLap = 5400;
constexpr float kTrackLengthM = 5793.0f;
constexpr std::uint32_t kLapTimeMs = 90000;

DbHandlePtr open_handle(const std::string& path) {
  auto conn = open_database(path);
  if (!conn.ok()) throw std::runtime_error(conn.error());
  return std::make_shared<DbHandle>(std::move(conn).value());
}

// Frame i of a lap (lap number filled in by the caller).
TelemetryFrame lap_frame(int i) {
  TelemetryFrame f;
  f.game = GameId::F1_25;
  f.sessionUid = "9876543210";
  f.track = "Monza";
  f.car = "Ferrari";
  f.sessionType = "Time Trial";
  const float k = static_cast<float>(i) / kFramesPerLap;
  f.lapDistance = i == 0 ? 0.4f : kTrackLengthM * k;
  f.currentLapMs = i == 0 ? 16 : static_cast<std::uint32_t>(kLapTimeMs * k);
  f.lastLapMs = kLapTimeMs;
  f.speedKph = 180.0f + 140.0f * std::fabs(std::sin(f.lapDistance / 700.0f));
  f.rpm = 9000.0f + 20.0f * (f.speedKph - 180.0f);
  f.gear = 7;
  f.throttle = 0.8f;
  f.brake = 0.0f;
  f.steer = 0.05f * std::sin(f.lapDistance / 90.0f);
  const float a = 2.0f * 3.14159265f * f.lapDistance / kTrackLengthM;
  f.position = {900.0f * std::cos(a), 10.0f, 900.0f * std::sin(a)};
  f.sector1Ms = i > kFramesPerLap / 3 ? 29000 : 0;
  f.sector2Ms = i > 2 * kFramesPerLap / 3 ? 30500 : 0;
  f.tyreCompound = "Soft";
  f.tyreAgeLaps = 2;
  f.tyreWear = std::array<float, 4>{5.5f, 5.6f, 4.9f, 5.0f};
  f.fuel = 10.0f - k;
  f.setup =
      CarSetup{.frontWing = 30, .rearWing = 28, .frontCamber = -3.5f, .tyrePressures = {23.5f, 23.5f, 21.5f, 21.5f}};
  f.trackLengthM = kTrackLengthM;
  f.lapKind = "flying";
  return f;
}

void BM_RecorderFrames(benchmark::State& st) {
  test::TempDir dir;
  RecorderState recorder(open_handle(dir.file("velomark.sqlite")));
  std::vector<TelemetryFrame> lap;
  for (int i = 0; i < kFramesPerLap; ++i) lap.push_back(lap_frame(i));

  std::uint32_t lapNumber = 1;
  int i = 0;
  std::size_t saved = 0;
  for (auto _ : st) {
    TelemetryFrame& f = lap[i];
    f.lapNumber = lapNumber;
    saved += recorder_on_frame(recorder, f).size();
    if (++i == kFramesPerLap) {
      i = 0;
      ++lapNumber;
    }
  }
  st.SetItemsProcessed(st.iterations());
  st.counters["laps_saved"] = static_cast<double>(saved);
}
BENCHMARK(BM_RecorderFrames)->Unit(benchmark::kMicrosecond)->Iterations(kFramesPerLap * 40);

// A player lap as the recorder hands it over: about one sample per metre of the lap.
CompletedLap full_lap() {
  CompletedLap lap;
  for (int i = 0; i < kFramesPerLap; ++i) {
    const TelemetryFrame f = lap_frame(i);
    push_trace_sample(lap.trace, TraceSample{.d = f.lapDistance,
                                             .t = f.currentLapMs,
                                             .speed = f.speedKph,
                                             .throttle = f.throttle,
                                             .brake = f.brake,
                                             .steer = f.steer,
                                             .gear = f.gear,
                                             .rpm = f.rpm,
                                             .x = f.position[0],
                                             .z = f.position[2]});
  }
  lap.sector1Ms = 29000;
  lap.sector2Ms = 30500;
  lap.sector3Ms = 30500;
  lap.tyreCompound = "Soft";
  lap.tyreAge = 2;
  lap.fuelStart = 10.0f;
  lap.fuelEnd = 9.0f;
  lap.tyreWear = std::array<float, 4>{5.5f, 5.6f, 4.9f, 5.0f};
  lap.setup = lap_frame(0).setup;
  lap.lapNumber = 1;
  lap.lapTimeMs = kLapTimeMs;
  lap.topSpeedKph = 320.0f;
  lap.valid = true;
  return lap;
}

void BM_SaveLapOn10kLaps(benchmark::State& st) {
  test::TempDir dir;
  DbHandlePtr db = open_handle(dir.file("velomark.sqlite"));
  const CompletedLap lap = full_lap();
  const TelemetryFrame frame = lap_frame(0);
  std::optional<RecorderSession> session = RecorderSession{session_key_of(frame), std::nullopt};

  // 10,000 stored laps in 100 sessions, each with a trace of 300 samples.
  {
    auto first = save_lap(*db, session, frame, lap);
    if (!first.ok()) throw std::runtime_error(first.error());
    CompletedLap small;
    for (std::size_t i = 0; i < 300; ++i) {
      small.trace.push_sample(lap.trace.sample(i));
    }
    const std::string trace = lap_trace_to_json(small.trace);
    auto g = db->lock();
    Connection& conn = g->conn();
    Transaction tx(conn);
    auto addSession = conn.prepare(
        "INSERT INTO sessions (game, session_key, track, car, session_type, started_at, updated_at, uuid) "
        "VALUES ('f1_25', ?1, 'Monza', 'Ferrari', 'Race', 0, 0, lower(hex(randomblob(16))))");
    auto addLap = conn.prepare(
        "INSERT INTO laps (session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
        "top_speed_kph, length_m, created_at, trace, source, kind, uuid, updated_at) "
        "VALUES (?1, ?2, 90000, 29000, 30500, 30500, 1, 320.0, 5793.0, 0, ?3, 'player', 'flying', "
        "lower(hex(randomblob(16))), 0)");
    for (int s = 0; s < 100; ++s) {
      addSession.reset();
      addSession.bind(1, "filler:" + std::to_string(s)).run();
      const std::int64_t sessionId = conn.last_insert_rowid();
      for (int l = 1; l <= (s == 0 ? 99 : 100); ++l) {
        addLap.reset();
        addLap.bind(1, sessionId).bind(2, l).bind(3, trace).run();
      }
    }
    tx.commit();
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  if (!db->defer_wal_checkpoints().ok()) throw std::runtime_error("could not defer checkpoints");
  if (const char* pages = std::getenv("VELOMARK_BENCH_AUTOCHECKPOINT")) {
    auto g = db->lock();
    g->conn().exec(std::string("PRAGMA wal_autocheckpoint = ") + pages);
  }

  double checkpointNs = 0;
  for (auto _ : st) {
    auto saved = save_lap(*db, session, frame, lap);
    if (!saved.ok()) {
      st.SkipWithError(saved.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(saved->id);
    st.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    (void)db->checkpoint_wal_if_due();
    checkpointNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    st.ResumeTiming();
  }
  st.counters["checkpoint_ms"] = checkpointNs / 1e6 / static_cast<double>(st.iterations());
  st.counters["samples"] = static_cast<double>(lap.trace.sample_count());
  st.counters["trace_kB"] = static_cast<double>(lap_trace_to_json(lap.trace).size()) / 1000.0;
}
BENCHMARK(BM_SaveLapOn10kLaps)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace velomark

BENCHMARK_MAIN();
