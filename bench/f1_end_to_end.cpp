// End-to-end throughput of the intake for F1: a built capture of a 60-lap race
// (60 Hz, 22 cars, every packet kind the game sends) is replayed from its file
// into the packet channel as fast as the processor takes it; the processor runs
// the F1 source, the lap recorder on a temporary database and a no-op emitter.
// Reports packets per second and the multiple of the game's real packet rate.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "db/database.h"
#include "listener/capture_format.h"
#include "listener/packet_processor.h"
#include "packets/capture_writer.h"
#include "packets/f1_session.h"

namespace {

using namespace velomark;
namespace fp = velomark::f1_packets;
namespace fs = std::filesystem;

constexpr unsigned kLaps = 60;
constexpr std::uint32_t kLapMs = 80000;

class NoOpApp : public AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
  void set_tray_tooltip(std::string_view) override {}
};

struct Capture {
  fs::path dir;
  fs::path file;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  double raceSeconds = 0;
};

fs::path temp_dir() {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / ("velomark-f1-bench-" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

const Capture& race_capture() {
  static Capture c = [] {
    Capture out;
    out.dir = temp_dir();
    out.file = out.dir / "race.xvcap";
    fp::SessionPlan plan;
    plan.trackId = 4;  // Barcelona
    plan.trackLengthM = 4657;
    plan.sessionType = 15;
    plan.rateHz = 60;
    for (unsigned i = 0; i < kLaps; ++i) {
      fp::LapPlan lap;
      lap.lapTimeMs = kLapMs + (i * 37) % 900;
      plan.laps.push_back(lap);
    }
    plan.tailMs = 2000;  // across the line once more: the last lap completes
    velomark::packets::CaptureWriter writer(out.file);
    std::uint32_t last_ms = 0;
    fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at) {
      writer.write(p, at);
      ++out.packets;
      out.bytes += p.size();
      last_ms = at;
    });
    writer.flush();
    out.raceSeconds = last_ms / 1000.0;
    return out;
  }();
  return c;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    if (!race_capture().dir.empty()) fs::remove_all(race_capture().dir, ec);
  }
};

void BM_F1EndToEnd(benchmark::State& state) {
  const Capture& cap = race_capture();
  static Cleanup cleanup;
  std::uint64_t laps_saved = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dbdir = temp_dir();
    auto conn = open_database((dbdir / "velomark.sqlite").string());
    if (!conn.ok()) {
      state.SkipWithError(conn.error().c_str());
      return;
    }
    auto db = std::make_shared<DbHandle>(std::move(conn).value());
    auto app = std::make_shared<NoOpApp>();
    auto [tx, rx] = make_channel<RawPacket>();
    auto status = std::make_shared<StatusCell>();
    auto shared = std::make_shared<CrossThreadState>();
    ProcessorContext ctx{app, std::move(rx), db, status, std::make_shared<CaptureCell>(), {}, {}, {}, shared};
    std::atomic<std::uint64_t>& processed = shared->intake.processed_packets;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();

    std::thread processor(packet_processing_thread, std::move(ctx));
    {
      // Replays the file, keeping at most this many packets queued ahead of the processor.
      constexpr std::uint64_t kAhead = 20000;
      const auto read = read_capture_file(cap.file);
      if (!read) {
        state.SkipWithError("capture unreadable");
        return;
      }
      std::uint64_t sent = 0;
      for (const auto& record : read->records) {
        const auto& packet = record.bytes;
        while (sent - processed.load(std::memory_order_relaxed) > kAhead) {
          std::this_thread::yield();
        }
        tx.send(RawPacket(packet.begin(), packet.end()));
        ++sent;
      }
      tx = PacketSender();  // the last sender: the processor ends after the queue
    }
    processor.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    {
      auto g = db->lock();
      auto st = g->conn().prepare("SELECT COUNT(*) FROM laps");
      st.step();
      laps_saved = static_cast<std::uint64_t>(st.column_int64(0));
    }
    db.reset();
    std::error_code ec;
    fs::remove_all(dbdir, ec);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(cap.packets) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
  state.SetBytesProcessed(static_cast<std::int64_t>(cap.bytes * state.iterations()));
  const double rate = n / seconds;
  state.counters["packets/s"] = rate;
  // How many times faster than the game sends them during the race.
  state.counters["x_real_rate"] = rate / (static_cast<double>(cap.packets) / cap.raceSeconds);
  state.counters["packets"] = static_cast<double>(cap.packets);
  state.counters["race_s"] = cap.raceSeconds;
  state.counters["laps_saved"] = static_cast<double>(laps_saved);
}
BENCHMARK(BM_F1EndToEnd)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
