// Writing and reading the stored trace text of a 5,400-sample lap (90 s at 60 Hz).
#include <benchmark/benchmark.h>

#include <cmath>

#include "recorder/lap_trace.h"

namespace {

using namespace velomark;

LapTrace long_lap(std::size_t samples) {
    LapTrace tr;
    tr.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const float f = static_cast<float>(i);
        // Values rounded the way the recorder samples them.
        const float d = std::round(f * 1.0907f * 10.0f) / 10.0f;
        const float speed = std::round((180.0f + 120.0f * std::sin(f * 0.01f)) * 10.0f) / 10.0f;
        const float throttle = std::round(std::fabs(std::sin(f * 0.003f)) * 1000.0f) / 1000.0f;
        const float brake = std::round(std::fabs(std::cos(f * 0.005f)) * 1000.0f) / 1000.0f;
        const float steer = std::round(std::sin(f * 0.02f) * 1000.0f) / 1000.0f;
        const float rpm = std::round(9000.0f + 3000.0f * std::sin(f * 0.05f));
        const float x = std::round((500.0f * std::cos(f * 0.0012f)) * 10.0f) / 10.0f;
        const float z = std::round((-800.0f * std::sin(f * 0.0012f)) * 10.0f) / 10.0f;
        tr.push_sample(d, static_cast<std::uint32_t>(i * 16), speed, throttle, brake, steer,
                       static_cast<std::int8_t>(1 + i % 8), rpm, x, z);
    }
    return tr;
}

void BM_TraceWrite(benchmark::State& state) {
    const LapTrace tr = long_lap(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = lap_trace_to_json(tr);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TraceWrite)->Arg(5400)->Unit(benchmark::kMicrosecond);

void BM_TraceRead(benchmark::State& state) {
    const std::string text = lap_trace_to_json(long_lap(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto tr = read_lap_trace(text);
        if (!tr.ok()) state.SkipWithError("trace did not read");
        benchmark::DoNotOptimize(tr);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TraceRead)->Arg(5400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
