// Decoding cost of the F1 source per packet kind, on packets taken from a
// built session (a race with 22 cars, and a time trial with two ghosts), and
// on the mixed stream the game sends at 60 Hz.

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "packets/f1_session.h"
#include "telemetry/f1/f1_source.h"

namespace {

using namespace velomark;
namespace fp = velomark::f1_packets;

struct Stream {
  std::vector<std::vector<std::uint8_t>> packets;            // in order
  std::map<std::uint8_t, std::vector<std::uint8_t>> byKind;  // one packet per id, from mid-session
};

fp::SessionPlan plan(bool time_trial) {
  fp::SessionPlan p;
  p.trackLengthM = 5000;
  p.rateHz = 60;
  for (int i = 0; i < 3; ++i) {
    fp::LapPlan lap;
    lap.lapTimeMs = 80000 + 111 * i;
    p.laps.push_back(lap);
  }
  if (time_trial) {
    p.sessionType = 18;
    fp::GhostPlan pb;
    pb.carIndex = 1;
    pb.name = "Player";
    pb.lapTimeMs = 79000;
    fp::GhostPlan rival;
    rival.personalBest = false;
    rival.carIndex = 2;
    rival.name = "Rival";
    rival.lapTimeMs = 78500;
    p.ghosts = {pb, rival};
  }
  return p;
}

const Stream& stream(bool time_trial) {
  static std::map<bool, Stream> cache;
  auto it = cache.find(time_trial);
  if (it != cache.end()) return it->second;
  Stream s;
  fp::generate(plan(time_trial), [&](std::span<const std::uint8_t> p, std::uint32_t at) {
    s.packets.emplace_back(p.begin(), p.end());
    // Mid-session packets where there are any (events come at the start only).
    if (!s.byKind.count(p[6]) || (at > 170000 && at < 170100))
      s.byKind[p[6]] = std::vector<std::uint8_t>(p.begin(), p.end());
  });
  return cache.emplace(time_trial, std::move(s)).first->second;
}

// A source that has seen the whole session so far (setup, history, names).
F1Source primed(const Stream& s) {
  F1Source src;
  for (const auto& p : s.packets) (void)src.decode(p);
  return src;
}

void BM_DecodeKind(benchmark::State& state) {
  const bool time_trial = state.range(1) != 0;
  const Stream& s = stream(time_trial);
  const auto id = static_cast<std::uint8_t>(state.range(0));
  const auto& packet = s.byKind.at(id);
  F1Source src = primed(s);
  for (auto _ : state) {
    auto frame = src.decode(packet);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void kinds(benchmark::internal::Benchmark* b) {
  b->ArgNames({"id", "time_trial"});
  for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11}) b->Args({id, 0});
  for (int id : {2, 6, 14}) b->Args({id, 1});
}
BENCHMARK(BM_DecodeKind)->Apply(kinds);

// The whole stream in the order the game sends it.
void BM_DecodeStream(benchmark::State& state) {
  const Stream& s = stream(state.range(0) != 0);
  F1Source src;
  std::size_t frames = 0;
  for (auto _ : state) {
    for (const auto& p : s.packets) {
      auto f = src.decode(p);
      frames += f.has_value();
      benchmark::DoNotOptimize(f);
    }
  }
  const auto n = static_cast<double>(state.iterations()) * static_cast<double>(s.packets.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
  state.counters["packets/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["ns/packet"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_DecodeStream)->ArgName("time_trial")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
