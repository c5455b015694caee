// One sync pass of 1,000 pending laps of 5,400 samples each to the fake cloud on loopback: laps per
// second, and the peak resident memory during the pass (the fake server runs in this process, so
// the figure includes its request buffers; it keeps no traces or recorded bodies). The second argument adds an index
// over the sync columns, to show what the selection costs without one: those columns sit after the
// trace in each row, so finding the pending laps reads every stored trace.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "cloud/cloud_client.h"
#include "cloud/sync_pass.h"
#include "db/database.h"
#include "db/settings.h"
#include "fake_cloud/server/fake_cloud.h"
#include "support/peak_memory.h"
#include "support/sample_trace.h"
#include "support/temp_dir.h"

namespace {

using namespace velomark;

using test::reset_peak_rss;
using test::status_kib;

void BM_SyncPass(benchmark::State& state) {
  const int laps = static_cast<int>(state.range(0));
  test::TempDir dir;
  auto conn = open_database(dir.file("velomark.sqlite"));
  if (!conn) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  auto db_handle = std::make_shared<DbHandle>(std::move(*conn));
  DbHandle& db = *db_handle;
  const std::string trace = lap_trace_to_json(test::long_lap(5400));
  {
    auto g = db.lock();
    g->conn().exec(
        "INSERT INTO sessions (id, game, session_key, started_at, updated_at, uuid) "
        "VALUES (1, 'f1_24', 'k', 1, 1, 'session')");
    Transaction tx(g->conn());
    Statement st = g->conn().prepare(
        "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace, "
        "setup, tyre_wear, uuid, updated_at) VALUES (1, ?1, 90000, 1, 300.5, 5793.0, ?1, ?2, "
        "'{\"frontWing\":10,\"rearWing\":8}', '[10.5,11.0,9.75,9.5]', lower(hex(randomblob(16))), ?1)");
    for (int i = 1; i <= laps; ++i) {
      st.reset();
      st.bind(1, i).bind(2, trace).run();
    }
    tx.commit();
    if (state.range(1)) g->conn().exec("CREATE INDEX bench_laps_sync ON laps(created_at, synced_at, updated_at)");
  }
  fake::FakeCloud::Options options;
  options.keep_traces = false;
  options.record_bodies = false;
  fake::FakeCloud server(options);
  ::unsetenv("ALL_PROXY");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("http_proxy");
  ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  {
    auto g = db.lock();
    set_setting(g->conn(), kSettingCloudUrl, server.url());
    set_setting(g->conn(), kSettingCloudToken, "tok");
  }
  CloudState cloud(nullptr, db_handle, std::make_shared<CrossThreadState>());
  RecorderNotes& notes = cloud.shared->recorder_notes;
  const auto account = read_sync_account(cloud);
  if (!account) {
    state.SkipWithError("no account");
    return;
  }

  long peak = 0, before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = db.lock();
      g->conn().exec("UPDATE laps SET synced_at = NULL; UPDATE sessions SET synced_at = NULL");
    }
    reset_peak_rss();
    before = status_kib("VmRSS");
    state.ResumeTiming();
    CloudClient client = make_cloud_client(account->base_url, account->token);
    SyncPassOutcome out = cloud_sync_pass(db, client, *account, notes);
    if (!out.ok() || out.uploaded_laps != static_cast<uint64_t>(laps)) state.SkipWithError("the pass failed");
    peak = std::max(peak, status_kib("VmHWM"));
  }
  state.counters["laps_per_s"] = benchmark::Counter(static_cast<double>(laps) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
  state.counters["trace_KiB"] = static_cast<double>(trace.size()) / 1024.0;
}

BENCHMARK(BM_SyncPass)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({100, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
