// Writing and reading the stored trace text of a 5,400-sample lap (90 s at 60 Hz).
#include <benchmark/benchmark.h>

#include <cmath>

#include "recorder/lap_trace.h"
#include "support/sample_trace.h"

namespace {

using namespace velomark;

using test::long_lap;

// Times the two directions of the trace text separately, writing a lap out and parsing it back.
// The lap, and for the reader its text, are prepared before the timed loop, and the reader's input
// comes from the same writer the first benchmark measures.
void BM_TraceWrite(benchmark::State& state) {
  const LapTrace tr = long_lap(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = lap_trace_to_json(tr);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Multiplies the last text's size by the passes, which holds because each pass writes the same
  // lap.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TraceWrite)->Arg(5400)->Unit(benchmark::kMicrosecond);

void BM_TraceRead(benchmark::State& state) {
  const std::string text = lap_trace_to_json(long_lap(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto tr = read_lap_trace(text);
    // A failed parse marks the run as an error, so its time isn't taken for a read.
    if (!tr.ok()) state.SkipWithError("trace did not read");
    benchmark::DoNotOptimize(tr);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TraceRead)->Arg(5400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
