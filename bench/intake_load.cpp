// Load on the whole intake: a loopback sender plays an F1 session at 100 times the game's real
// packet rate (60 Hz ticks: motion, lap data, car telemetry, car status, plus the slower packets)
// for 10 s into a running intake (UDP reader, processor, F1 decoder, lap recorder, SQLite).
//
// Counters: sent, received (datagrams the reader passed on), processed (packets the processor
// took), lost_in_program = received - processed after the drain, lost_in_socket = sent - received
// (datagrams the system dropped because the socket's buffer was full), max_backlog (largest received - processed seen),
// drain_ms, packets/s, and the CPU share of one core of the processor, the reader and the whole
// process (the sender included).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "db/database.h"
#include "listener/listener_control.h"
#include "listener/packet_processor.h"
#include "listener/udp_reader.h"
#include "packets/f1_session.h"
#include "packets/udp_sender.h"
#include "support/udp.h"

namespace {

using namespace velomark;
using Clock = std::chrono::steady_clock;

class QuietApp : public AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
};

// CPU seconds (user + system) of the process's threads whose name starts with `prefix`.
double thread_cpu_seconds(const std::string& prefix) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) != 0) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    total += static_cast<double>(utime + stime) / tick;
  }
  return total;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<f1_packets::TimedPacket> session_packets(unsigned seconds_of_game) {
  f1_packets::SessionPlan plan;
  plan.format = 2025;
  plan.rateHz = 60;
  const unsigned laps = seconds_of_game / 88 + 1;
  for (unsigned i = 0; i < laps; ++i) {
    f1_packets::LapPlan lap;
    lap.lapTimeMs = 88000 + i * 50;
    plan.laps.push_back(lap);
  }
  plan.tailMs = 2000;
  return f1_packets::generate_all(plan);
}

void BM_IntakeAt100xF1Rate(benchmark::State& state) {
  constexpr double kSpeedUp = 100.0;
  constexpr auto kRun = std::chrono::seconds(10);
  const auto packets = session_packets(static_cast<unsigned>(kRun.count() * kSpeedUp) + 10);

  const auto dir = std::filesystem::temp_directory_path() / ("velomark-intake-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto conn = open_database((dir / "velomark.sqlite").string());
  if (!conn.ok()) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  auto db = std::make_shared<DbHandle>(std::move(conn).value());
  const std::uint16_t port = test::free_udp_port();
  auto shared = std::make_shared<CrossThreadState>();
  const IntakeCounters& counters = shared->intake;
  ListenerControl control = start_listeners(std::make_shared<QuietApp>(), db, shared, {port});
  while (true) {
    auto st = control.status->lock();
    if (st && !(*st)->bound.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  for (auto _ : state) {
    packets::UdpSender sender(port);
    const auto received0 = counters.datagrams.load();
    const auto processed0 = counters.processed_packets.load();
    const double proc_cpu0 = thread_cpu_seconds("telemetry-proc");
    const double reader_cpu0 = thread_cpu_seconds("udp-" + std::to_string(port));
    const double all_cpu0 = process_cpu_seconds();

    std::uint64_t sent = 0;
    std::uint64_t max_backlog = 0;
    const auto start = Clock::now();
    std::size_t next = 0;
    auto last_sample = start;
    while (next < packets.size()) {
      const auto now = Clock::now();
      if (now - start >= kRun) break;
      const double game_ms = std::chrono::duration<double, std::milli>(now - start).count() * kSpeedUp;
      while (next < packets.size() && packets[next].atMs <= game_ms) {
        if (sender.send(packets[next].bytes)) ++sent;
        ++next;
      }
      if (now - last_sample >= std::chrono::milliseconds(10)) {
        last_sample = now;
        const auto backlog = (counters.datagrams.load() - received0) - (counters.processed_packets.load() - processed0);
        max_backlog = std::max<std::uint64_t>(max_backlog, backlog);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto send_end = Clock::now();

    // Drain: the processor catches up with what the reader passed on (and the reader with the
    // socket: received stays unchanged for 300 ms).
    std::uint64_t received = 0, processed = 0;
    const auto drain_until = Clock::now() + std::chrono::seconds(10);
    std::optional<Clock::time_point> drained;
    auto stable_since = Clock::now();
    std::uint64_t last_received = ~0ull;
    while (Clock::now() < drain_until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      received = counters.datagrams.load() - received0;
      processed = counters.processed_packets.load() - processed0;
      if (received != last_received) {
        last_received = received;
        stable_since = Clock::now();
      }
      if (processed == received) {
        if (received == sent) {
          drained = Clock::now();
          break;
        }
        if (Clock::now() - stable_since >= std::chrono::milliseconds(300)) {
          drained = std::max(stable_since, send_end);
          break;
        }
      }
    }
    if (!drained) drained = Clock::now();

    const double wall = std::chrono::duration<double>(*drained - start).count();
    const double send_secs = std::chrono::duration<double>(send_end - start).count();
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["received"] = static_cast<double>(received);
    state.counters["processed"] = static_cast<double>(processed);
    state.counters["lost_in_program"] = static_cast<double>(received - processed);
    state.counters["lost_in_socket"] = static_cast<double>(sent - received);
    state.counters["max_backlog"] = static_cast<double>(max_backlog);
    state.counters["drain_ms"] = std::chrono::duration<double, std::milli>(*drained - send_end).count();
    state.counters["packets_per_s"] = static_cast<double>(processed) / send_secs;
    state.counters["processor_cpu_pct"] = 100.0 * (thread_cpu_seconds("telemetry-proc") - proc_cpu0) / wall;
    state.counters["reader_cpu_pct"] = 100.0 * (thread_cpu_seconds("udp-" + std::to_string(port)) - reader_cpu0) / wall;
    state.counters["process_cpu_pct"] = 100.0 * (process_cpu_seconds() - all_cpu0) / wall;
    state.SetIterationTime(wall);
  }

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_IntakeAt100xF1Rate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
