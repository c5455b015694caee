// Cost of writing one telemetry frame as JSON (the event and live-stream text).
#include <benchmark/benchmark.h>

#include "telemetry/frame_json.h"

namespace {

using namespace velomark;

// Fills one frame by hand with fixed values, then times turning that same frame into text again
// and again. The frame is built before the timed loop, so its construction costs nothing in the
// result, while creating and freeing each returned string is included. The benchmark argument
// decides whether two ghost cars are added, so the gap between the two runs shows what the ghosts
// cost.
TelemetryFrame f1_frame(bool with_ghosts) {
  TelemetryFrame f;
  f.game = GameId::F1_25;
  f.sessionUid = "1a2b3c4d5e6f7081";
  f.track = "Silverstone";
  f.car = "McLaren";
  f.sessionType = "Time Trial";
  f.speedKph = 287.43f;
  f.rpm = 11234.7f;
  f.maxRpm = 13000.0f;
  f.gear = 7;
  f.throttle = 0.987f;
  f.brake = 0.0f;
  f.clutch = 0.0f;
  f.steer = -0.0423f;
  f.drs = true;
  f.lapNumber = 3;
  f.lapDistance = 2345.678f;
  f.currentLapMs = 41234;
  f.lastLapMs = 88123;
  f.bestLapMs = 87456;
  f.sector = 1;
  f.sector1Ms = 29876;
  f.racePosition = 1;
  f.position = {-345.67f, 12.34f, 789.01f};
  f.gLat = 2.345f;
  f.gLong = -0.567f;
  f.tyreTemps = {92.3f, 93.1f, 88.7f, 89.2f};
  f.brakeTemps = std::array<float, 4>{512.0f, 508.5f, 401.2f, 399.9f};
  f.tyreWear = std::array<float, 4>{3.21f, 3.45f, 2.98f, 3.01f};
  f.tyreCompound = "Soft";
  f.tyreAgeLaps = 3;
  f.fuel = 8.765f;
  CarSetup s;
  s.frontWing = 5;
  s.rearWing = 7;
  s.frontCamber = -3.5f;
  s.rearCamber = -2.0f;
  s.frontToe = 0.05f;
  s.rearToe = 0.2f;
  s.tyrePressures = {23.5f, 23.5f, 21.7f, 21.7f};
  s.fuelLoad = 12.34f;
  f.setup = s;
  f.trackLengthM = 5891.0f;
  f.lapKind = "flying";
  if (with_ghosts) {
    for (GhostRole role : {GhostRole::PbGhost, GhostRole::Rival}) {
      GhostCar g;
      g.role = role;
      g.name = "Driver";
      g.car = "Ferrari";
      g.lapTimeMs = 86543;
      // The sectors add up to the lap time above: 29000 + 30000 + 27543 = 86543 ms.
      g.sectorMs = {29000u, 30000u, 27543u};
      g.lapDistance = 2344.1f;
      g.currentLapMs = 41100;
      g.speedKph = 289.1f;
      g.throttle = 1.0f;
      g.steer = -0.04f;
      g.gear = 7;
      g.rpm = 11300.0f;
      g.position = {-344.5f, 12.3f, 788.8f};
      f.ghosts.push_back(g);
    }
  }
  return f;
}

void BM_FrameJson(benchmark::State& state) {
  const TelemetryFrame f = f1_frame(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = frame_to_json(f);
    // Overwritten on each pass, not summed, so the counter reports the size of one text.
    bytes = text.size();
    // Keeps the compiler from discarding a string that is otherwise used only for its size.
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameJson)->Arg(0)->Arg(1)->ArgNames({"ghosts"});

}  // namespace

BENCHMARK_MAIN();
