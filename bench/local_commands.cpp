// list_sessions, get_overview, get_stats, list_setups and list_reference_laps, run through the dispatcher as the bridge
// runs them, on a generated database of 2,000 sessions and 100,000 laps (about 80% player laps, rival and ghost laps,
// sprint runs, invalid laps, setups on F1 player laps, two years of dates). First argument: trace samples stored per
// lap (0 stores the empty trace; a real lap holds about one sample per metre, so 1,000 is a short lap). Second
// argument: the connection's page cache in KiB, 0 for the program's own setting (SQLite's default of 2,000 KiB), to
// show how much of the time is spent re-reading pages from the operating system. get_lap runs on a database of its own
// holding one lap of 5,400 samples (a 90 s lap at 60 Hz).
//
// The generated files are kept next to this program (bench-data/, beside bench/ in the build folder) and reused by
// later runs: the large one takes minutes to write. Opening them goes through the program's own open, so start-up
// indexes a newer build adds are created on the cached file.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/dispatcher.h"
#include "commands/local_data_commands.h"
#include "core/app_state.h"
#include "db/database.h"
#include "db/db_handle.h"
#include "platform/allocator.h"
#include "recorder/lap_in_progress.h"
#include "recorder/lap_trace.h"

namespace {

using namespace velomark;

constexpr int kSessions = 2000;
constexpr int kLapsPerSession = 50;             // 100,000 laps
constexpr std::int64_t kStart = 1672531200000;  // 2023-01-01
constexpr std::int64_t kSpanMs = 2LL * 365 * 86'400'000;

const char* const kGames[] = {"f1_24", "f1_25", "forza_horizon", "forza_motorsport", "acc"};

std::string trace_text(int samples, std::mt19937& rng) {
  LapTrace tr;
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < samples; ++i)
    tr.push_sample({static_cast<float>(i) * 1.1f, static_cast<std::uint32_t>(i * 16), 100.0f + 200.0f * u(rng), u(rng),
                    u(rng), u(rng) * 2.0f - 1.0f, static_cast<std::int8_t>(1 + i % 8), 9000.0f + 3000.0f * u(rng),
                    500.0f * u(rng), -800.0f * u(rng)});
  return lap_trace_to_json(tr);
}

constexpr const char* kSetup =
    R"({"frontWing":10,"rearWing":8,"diffOnThrottle":50,"diffOffThrottle":55,"frontCamber":-3.5,)"
    R"("rearCamber":-2.0,"frontToe":0.05,"rearToe":0.2,"frontSuspension":20,"rearSuspension":5,)"
    R"("frontAntiRollBar":10,"rearAntiRollBar":3,"frontRideHeight":30,"rearRideHeight":60,"brakePressure":100,)"
    R"("brakeBias":56,"engineBraking":50,"tyrePressures":[22.5,22.5,20.5,20.5],"ballast":6,"fuelLoad":5.0})";

void generate(Connection& conn, int trace_samples) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pct(0, 99);
  // A handful of distinct traces is enough: only their size matters to the queries.
  std::vector<std::string> traces;
  for (int i = 0; i < 8; ++i) traces.push_back(trace_text(trace_samples, rng));

  Transaction tx(conn);
  Statement s = conn.prepare(
      "INSERT INTO sessions (game, session_key, track, car, session_type, started_at, updated_at, uuid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, lower(hex(randomblob(16))))");
  Statement l = conn.prepare(
      "INSERT INTO laps (session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
      "top_speed_kph, length_m, created_at, trace, setup, source, driver, kind, tyre_compound, tyre_age, "
      "fuel_start, fuel_end, tyre_wear, uuid, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, lower(hex(randomblob(16))), ?10)");
  for (int si = 0; si < kSessions; ++si) {
    const char* game = kGames[si % 5];
    const bool horizon = si % 5 == 2;
    const std::int64_t started = kStart + kSpanMs * si / kSessions;
    const int track = static_cast<int>(rng() % 20);
    s.reset();
    s.bind(1, game).bind(2, std::string(game) + ":" + std::to_string(si));
    if (si % 50 == 7)
      s.bind_null(3);
    else
      s.bind(3, "Track " + std::to_string(track));
    if (si % 10 == 3)
      s.bind_null(4);
    else
      s.bind(4, "Car " + std::to_string(rng() % 30));
    s.bind(5, "Race").bind(6, started).bind(7, started + static_cast<std::int64_t>(kLapsPerSession) * 90000);
    s.run();
    const std::int64_t sessionId = conn.last_insert_rowid();
    const bool f1 = si % 5 < 2;
    for (int li = 0; li < kLapsPerSession; ++li) {
      const int p = pct(rng);
      const char* source = p < 80 ? "player" : p < 95 ? "rival" : "pb_ghost";
      const char* kind = horizon ? "sprint" : li == 0 ? "out" : li % 17 == 0 ? "pit" : "flying";
      const std::int64_t created = started + static_cast<std::int64_t>(li) * 90000 + (p % 3);
      const std::int64_t time = 80000 + static_cast<std::int64_t>(rng() % 20000);
      l.reset();
      l.bind(1, sessionId).bind(2, li + 1).bind(3, time);
      l.bind(4, time / 3).bind(5, time / 3).bind(6, time - 2 * (time / 3));
      l.bind(7, pct(rng) < 85 ? 1 : 0).bind(8, 250.0 + (rng() % 1000) / 10.0).bind(9, 5000.0 + track * 100.0);
      l.bind(10, created).bind(11, traces[li % traces.size()]);
      if (f1 && source[0] == 'p' && source[1] == 'l')
        l.bind(12, kSetup);
      else
        l.bind_null(12);
      l.bind(13, source);
      if (source[0] == 'r')
        l.bind(14, "Rival");
      else
        l.bind_null(14);
      l.bind(15, kind).bind(16, "soft").bind(17, li % 20).bind(18, 50.0).bind(19, 48.5);
      l.bind(20, "[10.5,11.0,9.75,10.25]");
      l.run();
    }
  }
  conn.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
      "INSERT INTO horizon_free_roam (day, moving_ms, distance_m) "
      "SELECT date('2023-01-01', '+' || i || ' days'), 600000 + i, 12000.5 + i FROM n");
  tx.commit();
}

// A lap driven round a 5.8 km circuit, values stepped by the recorder's own rounding (0.1 m, 0.1 km/h, 0.001 pedal,
// whole rpm), so that the text holds the long float forms a recorded lap holds ("0.010000001").
LapTrace recorded_trace(int samples) {
  const auto step = [](double v, float s) { return round_to_step(static_cast<float>(v), s); };
  LapTrace tr;
  for (int i = 0; i < samples; ++i) {
    tr.push_sample({step(i * 1.0727, 0.1f), static_cast<std::uint32_t>(i * 90000 / samples),
                    step(180 + 120 * std::sin(i * 0.01), 0.1f), step(std::fabs(std::sin(i * 0.003)), 0.001f),
                    step(std::fabs(std::cos(i * 0.005)), 0.001f), step(std::sin(i * 0.02), 0.001f),
                    static_cast<std::int8_t>(1 + i % 8),
                    static_cast<float>(std::round(9000 + 3000 * std::sin(i * 0.05))),
                    step(900 * std::cos(i * 0.00116), 0.1f), step(900 * std::sin(i * 0.00116), 0.1f)});
  }
  return tr;
}

// The same lap as a hand-made text of an older form: shortest double digits without ".0" on whole values, a space
// after each comma, members in another order. It reads as the same trace but is not the text the program writes.
std::string older_trace_text(const LapTrace& tr) {
  std::string out = "{";
  const auto column = [&](const char* name, const auto& col) {
    if (out.size() > 1) out += ", ";
    out += '"';
    out += name;
    out += "\": [";
    for (std::size_t i = 0; i < col.size(); ++i) {
      if (i) out += ", ";
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(col[i]));
      out.append(buf, r.ptr);
    }
    out += ']';
  };
  column("t", tr.t);
  column("d", tr.d);
  column("speed", tr.speed);
  column("throttle", tr.throttle);
  column("brake", tr.brake);
  column("steer", tr.steer);
  column("gear", tr.gear);
  column("rpm", tr.rpm);
  column("x", tr.x);
  column("z", tr.z);
  out += '}';
  return out;
}

// One session holding one player lap of `samples` samples, for get_lap: its answer is mostly the trace. `older`
// stores the trace in the older hand-made form instead of the program's own.
void generate_one_lap(Connection& conn, int samples, bool older) {
  Transaction tx(conn);
  conn.exec(
      "INSERT INTO sessions (game, session_key, track, car, session_type, started_at, updated_at, uuid) "
      "VALUES ('f1_25', 'f1_25:1', 'Monza', 'Ferrari', 'Race', 1672531200000, 1672531290000, "
      "lower(hex(randomblob(16))))");
  Statement l = conn.prepare(
      "INSERT INTO laps (session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
      "top_speed_kph, length_m, created_at, trace, setup, source, kind, uuid, updated_at) VALUES (?1, 1, 90000, "
      "29000, 30500, 30500, 1, 320.5, 5793.0, 1672531290000, ?2, ?3, 'player', 'flying', "
      "lower(hex(randomblob(16))), 1672531290000)");
  const LapTrace tr = recorded_trace(samples);
  l.bind(1, conn.last_insert_rowid()).bind(2, older ? older_trace_text(tr) : lap_trace_to_json(tr)).bind(3, kSetup);
  l.run();
  tx.commit();
}

// Bump when generate() changes, so cached files of the old contents are not reused.
constexpr int kGeneratorVersion = 1;

std::filesystem::path cache_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::temp_directory_path() / "velomark-bench-data";
  return exe.parent_path().parent_path() / "bench-data";
}

struct BenchDb {
  std::shared_ptr<AppState> state;
  std::unique_ptr<Dispatcher> dispatcher;
  std::uintmax_t fileBytes = 0;

  BenchDb(const std::string& name, const std::function<void(Connection&)>& fill) {
    const auto dir = cache_dir();
    std::filesystem::create_directories(dir);
    const auto file = dir / (name + ".sqlite");
    if (!std::filesystem::exists(file)) {
      // Written under a temporary name and renamed when complete: an interrupted run leaves no half file to reuse.
      const auto partial = std::filesystem::path(file.string() + ".partial");
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(partial.string() + suffix);
      {
        auto conn = open_database(partial.string());
        if (!conn) throw std::runtime_error(conn.error());
        fill(*conn);
        conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
      }
      std::filesystem::remove(partial.string() + "-wal");
      std::filesystem::remove(partial.string() + "-shm");
      std::filesystem::rename(partial, file);
    }
    auto conn = open_database(file.string());
    if (!conn) throw std::runtime_error(conn.error());
    // VELOMARK_BENCH_NO_QUERY_INDEXES=1 drops the start-up indexes: the figures of a file without them (the next
    // run without it creates them again).
    if (std::getenv("VELOMARK_BENCH_NO_QUERY_INDEXES") != nullptr)
      conn->exec(
          "DROP INDEX IF EXISTS idx_laps_source_totals; DROP INDEX IF EXISTS idx_laps_session_summary; "
          "DROP INDEX IF EXISTS idx_laps_setups;");
    fileBytes = std::filesystem::file_size(file);
    state = std::make_shared<AppState>();
    state->db = std::make_shared<DbHandle>(std::move(*conn));
    dispatcher = std::make_unique<Dispatcher>(nullptr, [s = state] { return s; });
    register_local_data_commands(*dispatcher);
  }
  ~BenchDb() {
    dispatcher.reset();
    state.reset();
  }
};

BenchDb& bench_db(int trace_samples) {
  static std::map<int, std::unique_ptr<BenchDb>> dbs;
  auto& slot = dbs[trace_samples];
  if (!slot) {
    slot = std::make_unique<BenchDb>(
        "local_commands-v" + std::to_string(kGeneratorVersion) + "-trace" + std::to_string(trace_samples),
        [&](Connection& c) { generate(c, trace_samples); });
  }
  return *slot;
}

BenchDb& one_lap_db(int samples, bool older) {
  static std::map<std::pair<int, bool>, std::unique_ptr<BenchDb>> dbs;
  auto& slot = dbs[{samples, older}];
  if (!slot) {
    slot = std::make_unique<BenchDb>(
        std::string(older ? "get_lap-v3-older-trace" : "get_lap-v3-trace") + std::to_string(samples),
        [&](Connection& c) { generate_one_lap(c, samples, older); });
  }
  return *slot;
}

// `file_label` names the answer file below when two benchmarks run the same command on one argument.
void run_command(benchmark::State& state, BenchDb& db, const char* cmd, nlohmann::json args = nlohmann::json::object(),
                 const char* file_label = "") {
  {
    const std::int64_t kib = state.range(1) > 0 ? state.range(1) : 2000;  // 2000: SQLite's default
    auto conn = db.state->db->lock();
    conn->conn().exec("PRAGMA cache_size = -" + std::to_string(kib));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    DispatchOutcome out = db.dispatcher->invoke(CommandRequest{"main", cmd, args}, Responder{});
    if (!out.answer || !out.answer->ok) {
      state.SkipWithError(out.answer ? out.answer->text.c_str() : "not answered");
      break;
    }
    bytes = out.answer->text.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  // VELOMARK_BENCH_ANSWERS=<folder> writes each answer there, to compare two builds' answers byte for byte.
  if (const char* folder = std::getenv("VELOMARK_BENCH_ANSWERS")) {
    DispatchOutcome out = db.dispatcher->invoke(CommandRequest{"main", cmd, args}, Responder{});
    std::ofstream(std::filesystem::path(folder) /
                  (std::string(cmd) + file_label + "-trace" + std::to_string(state.range(0)) + ".json"))
        << (out.answer ? out.answer->text : std::string());
  }
  state.counters["db_MB"] = static_cast<double>(db.fileBytes) / 1e6;
}

BenchDb& db_of(const benchmark::State& state) { return bench_db(static_cast<int>(state.range(0))); }

void BM_ListSessions(benchmark::State& state) { run_command(state, db_of(state), "list_sessions"); }
void BM_GetOverview(benchmark::State& state) { run_command(state, db_of(state), "get_overview"); }
void BM_GetStats(benchmark::State& state) { run_command(state, db_of(state), "get_stats"); }
void BM_ListSetups(benchmark::State& state) { run_command(state, db_of(state), "list_setups"); }
void BM_ListReferenceLaps(benchmark::State& state) {
  run_command(state, db_of(state), "list_reference_laps", {{"game", "f1_24"}, {"track", "Track 3"}});
}
// The program's side of get_lap: reading the row, the trace and the setup, and writing the answer. BM_GetLap holds
// the trace as the program writes it, BM_GetLapOlderText the same lap in an older hand-made form.
void BM_GetLap(benchmark::State& state) {
  run_command(state, one_lap_db(static_cast<int>(state.range(0)), false), "get_lap", {{"id", 1}});
}
void BM_GetLapOlderText(benchmark::State& state) {
  run_command(state, one_lap_db(static_cast<int>(state.range(0)), true), "get_lap", {{"id", 1}}, "-older");
}
// The same with only the columns the session page measures every lap by.
const nlohmann::json kMeasuredColumns{{"id", 1}, {"channels", {"d", "t", "speed", "throttle", "brake"}}};
void BM_GetLapMeasuredColumns(benchmark::State& state) {
  run_command(state, one_lap_db(static_cast<int>(state.range(0)), false), "get_lap", kMeasuredColumns, "-measured");
}
void BM_GetLapMeasuredColumnsOlderText(benchmark::State& state) {
  run_command(state, one_lap_db(static_cast<int>(state.range(0)), true), "get_lap", kMeasuredColumns,
              "-measured-older");
}

void configurations(benchmark::internal::Benchmark* b) {
  b->ArgNames({"trace", "cacheKiB"});
  b->Args({0, 0})->Args({1000, 0})->Args({1000, 131072});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ListSessions)->Apply(configurations);
BENCHMARK(BM_GetOverview)->Apply(configurations);
BENCHMARK(BM_GetStats)->Apply(configurations);
BENCHMARK(BM_ListSetups)->Apply(configurations);
BENCHMARK(BM_ListReferenceLaps)->Apply(configurations);
BENCHMARK(BM_GetLap)->ArgNames({"trace", "cacheKiB"})->Args({5400, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLapOlderText)->ArgNames({"trace", "cacheKiB"})->Args({5400, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLapMeasuredColumns)->ArgNames({"trace", "cacheKiB"})->Args({5400, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLapMeasuredColumnsOlderText)
    ->ArgNames({"trace", "cacheKiB"})
    ->Args({5400, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  keep_freed_memory_for_reuse();  // as the program does
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
