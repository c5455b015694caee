// Forza: decoder throughput and the cost of naming a Forza Horizon session.
//
// BM_ForzaDecode/<size>: packets per second through ForzaSource::decode for built 311-, 324- and
//   331-byte packets (values change every packet, as when driving).
// BM_ForzaDecodeCapture: the real Forza Motorsport capture (5,637 packets), decoded in a loop.
// BM_NameHorizonSession/<layout>/<match>: identify_horizon_route for a new lap of about 5.95 km on a
//   database holding 1,000 Horizon sessions with one lap each (one sample per metre, about 380 kB
//   of trace text per lap, as the game's routes are); the database is held throughout, as in
//   save_lap. layout 0: every session on its own route (1,000 names); layout 1: 50 routes driven 20
//   times each (50 names). match 0: the lap follows no stored route; match 1: it follows one.
// BM_EarlierLapsSingleStatement/<layout>: the earlier-lap lookup as one statement with a subquery
//   per session, every candidate trace read in full: what the two-step lookup replaced.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_handle.h"
#include "forza_packets/forza_builder.h"
#include "listener/capture_format.h"
#include "recorder/horizon/horizon_routes.h"
#include "recorder/lap_trace.h"
#include "support/temp_dir.h"
#include "telemetry/forza/forza_source.h"

namespace velomark {
namespace {

// ---- decoder ------------------------------------------------------------------------------------

void BM_ForzaDecode(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<std::uint8_t>> packets;
  forza::ForzaPacketValues v;
  v.race_position = size == 324 ? 3 : 0;
  for (int i = 0; i < 1024; ++i) {
    v.distance = 10.0f * i;
    v.current_lap = 0.016f * i;
    v.race_time = 0.016f * i;
    v.speed_ms = 40.0f + i % 20;
    v.pos_x = 0.5f * i;
    v.accel = static_cast<std::uint8_t>(i);
    v.track_ordinal = 860;
    packets.push_back(forza::build_forza_packet(v, size));
  }
  ForzaSource source;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = packets[i++ & 1023];
    auto frame = source.decode(PacketBytes(p.data(), p.size()));
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ForzaDecode)->Arg(311)->Arg(324)->Arg(331);

void BM_ForzaDecodeCapture(benchmark::State& state) {
  const auto capture = read_capture_file(std::string(VELOMARK_FIXTURES_DIR) + "/forza/fm7-dash-311-one-lap.xvcap");
  if (!capture) {
    state.SkipWithError("capture missing");
    return;
  }
  std::size_t packets = 0;
  for (auto _ : state) {
    ForzaSource source;
    for (const auto& r : capture->records) {
      const PacketBytes bytes(r.bytes.data(), r.bytes.size());
      if (!source.accepts(bytes)) continue;
      auto frame = source.decode(bytes);
      benchmark::DoNotOptimize(frame);
    }
    packets += capture->records.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
}
BENCHMARK(BM_ForzaDecodeCapture)->Unit(benchmark::kMillisecond);

// ---- route naming -------------------------------------------------------------------------------

constexpr int kSessions = 1000;
constexpr int kSharedRoutes = 50;

// A wandering path of about 5.95 km from a random start, one sample per metre.
LapTrace route_path(std::uint32_t seed, float jitter = 0.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(-8000.0f, 8000.0f);
  std::uniform_real_distribution<float> turn(-0.02f, 0.02f);
  std::uniform_real_distribution<float> len(5900.0f, 6000.0f);
  std::mt19937 jrng(seed * 7919u + 17u);
  std::uniform_real_distribution<float> wobble(-jitter, jitter);
  float x = coord(rng), z = coord(rng), heading = coord(rng);
  const int samples = static_cast<int>(len(rng));
  LapTrace t;
  t.reserve(static_cast<std::size_t>(samples) + 1);
  for (int i = 0; i <= samples; ++i) {
    const float d = static_cast<float>(i);
    t.push_sample({d, static_cast<std::uint32_t>(i * 36), 100.0f + 0.01f * static_cast<float>(i % 5000), 0.875f, 0.0f,
                   0.012f, 5, 6543.0f, std::round((x + wobble(jrng)) * 10.0f) / 10.0f,
                   std::round((z + wobble(jrng)) * 10.0f) / 10.0f});
    heading += turn(rng);
    x += std::cos(heading);
    z += std::sin(heading);
  }
  return t;
}

struct NamingDb {
  test::TempDir dir;
  DbHandlePtr db;
  LapTrace stored;   // a path stored in the database
  LapTrace unknown;  // a path never driven before
};

NamingDb& naming_db(int layout) {
  static std::map<int, std::unique_ptr<NamingDb>> dbs;
  auto& slot = dbs[layout];
  if (slot) return *slot;
  slot = std::make_unique<NamingDb>();
  auto conn = open_database(slot->dir.file("velomark.sqlite"));
  if (!conn.ok()) throw std::runtime_error(conn.error());
  slot->db = std::make_shared<DbHandle>(std::move(conn).value());
  auto g = slot->db->lock();
  Connection& c = g->conn();
  Transaction tx(c);
  auto session = c.prepare(
      "INSERT INTO sessions (game, session_key, track, car, session_type, started_at, updated_at, uuid) "
      "VALUES ('forza_horizon', ?1, ?2, 'Car #3109 - A 718', 'Horizon Event', 1, 1, lower(hex(randomblob(16))))");
  auto lap = c.prepare(
      "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace, "
      "source, kind, uuid, updated_at) VALUES (?1, 1, 215000, 1, 150, ?2, 1, ?3, 'player', 'flying', "
      "lower(hex(randomblob(16))), 1)");
  std::size_t bytes = 0;
  for (int i = 0; i < kSessions; ++i) {
    const int route = layout == 0 ? i : i % kSharedRoutes;
    char name[32];
    std::snprintf(name, sizeof name, "Horizon Circuit #%08x", static_cast<unsigned>(route * 2654435761u));
    const LapTrace t = route_path(static_cast<std::uint32_t>(route + 1), layout == 0 ? 0.0f : 3.0f);
    const std::string text = lap_trace_to_json(t);
    bytes += text.size();
    session.reset();
    session.bind(1, "forza_horizon:" + std::to_string(i)).bind(2, std::string(name)).run();
    lap.reset();
    lap.bind(1, c.last_insert_rowid()).bind(2, static_cast<double>(t.d.back())).bind(3, text).run();
  }
  tx.commit();
  std::fprintf(stderr, "layout %d: %d sessions, %.0f MB of trace text\n", layout, kSessions, bytes / 1e6);
  slot->stored = route_path(7, 2.0f);
  slot->unknown = route_path(999999);
  return *slot;
}

void BM_NameHorizonSession(benchmark::State& state) {
  NamingDb& n = naming_db(static_cast<int>(state.range(0)));
  const LapTrace& lap = state.range(1) ? n.stored : n.unknown;
  auto g = n.db->lock();
  std::optional<std::string> name;
  for (auto _ : state) {
    name = identify_horizon_route(g->conn(), "flying", lap);
    benchmark::DoNotOptimize(name);
  }
  if (state.range(1) && !name) state.SkipWithError("the stored route was not recognised");
  if (!state.range(1) && name) state.SkipWithError("an unknown route got a name");
}
BENCHMARK(BM_NameHorizonSession)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"shared", "match"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One statement with a subquery per session; every candidate trace parsed in full.
void BM_EarlierLapsSingleStatement(benchmark::State& state) {
  NamingDb& n = naming_db(static_cast<int>(state.range(0)));
  auto g = n.db->lock();
  const float length = n.unknown.d.back();
  for (auto _ : state) {
    auto st = g->conn().prepare(
        "SELECT s.track, l.trace FROM sessions s JOIN laps l ON l.id = ("
        "SELECT MIN(candidate.id) FROM sessions known "
        "JOIN laps candidate ON candidate.session_id = known.id "
        "WHERE known.game = s.game AND known.track = s.track "
        "AND candidate.source = 'player' "
        "AND candidate.kind = CASE WHEN ?1 THEN 'sprint' ELSE 'flying' END "
        "AND candidate.length_m BETWEEN ?2 AND ?3) "
        "WHERE s.game = 'forza_horizon' AND s.track IS NOT NULL "
        "GROUP BY s.track");
    st.bind(1, 0).bind(2, static_cast<double>(0.94f * length)).bind(3, static_cast<double>(1.06f * length));
    int kept = 0;
    while (st.step()) {
      auto trace = read_lap_trace(st.column_text(1));
      if (trace.ok() && compare_route_traces(n.unknown, *trace)) ++kept;
    }
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_EarlierLapsSingleStatement)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"shared"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace velomark

BENCHMARK_MAIN();
