#pragma once
// The record every telemetry source produces per decoded car sample, and the
// small records that travel inside it. Plain values: copy freely.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velomark {

// Order matters: it is the declaration order and the numeric value.
enum class GameId : std::uint8_t {
  F1_24 = 0,
  F1_25 = 1,
  ForzaHorizon = 2,
  ForzaMotorsport = 3,
  Acc = 4,
};

inline constexpr std::array<GameId, 5> kAllGameIds = {GameId::F1_24, GameId::F1_25, GameId::ForzaHorizon,
                                                      GameId::ForzaMotorsport, GameId::Acc};

// JSON word, also used in session keys and sessions.game.
constexpr std::string_view game_id_word(GameId game) noexcept {
  switch (game) {
    case GameId::F1_24:
      return "f1_24";
    case GameId::F1_25:
      return "f1_25";
    case GameId::ForzaHorizon:
      return "forza_horizon";
    case GameId::ForzaMotorsport:
      return "forza_motorsport";
    case GameId::Acc:
      return "acc";
  }
  return "f1_24";
}

// Display label (tray tooltip, status).
constexpr std::string_view game_id_label(GameId game) noexcept {
  switch (game) {
    case GameId::F1_24:
      return "F1 24";
    case GameId::F1_25:
      return "F1 25";
    case GameId::ForzaHorizon:
      return "Forza Horizon";
    case GameId::ForzaMotorsport:
      return "Forza Motorsport";
    case GameId::Acc:
      return "Assetto Corsa Competizione";
  }
  return "F1 24";
}

constexpr std::optional<GameId> game_id_from_word(std::string_view word) noexcept {
  for (GameId g : kAllGameIds) {
    if (game_id_word(g) == word) return g;
  }
  return std::nullopt;
}

enum class GhostRole : std::uint8_t {
  PbGhost = 0,  // time-trial personal-best ghost
  Rival = 1,    // time-trial rival
};

constexpr std::string_view ghost_role_word(GhostRole role) noexcept {
  return role == GhostRole::PbGhost ? "pb_ghost" : "rival";
}

// An F1 car setup. Floats are rounded to two decimals by the F1 source.
struct CarSetup {
  std::uint8_t frontWing = 0;
  std::uint8_t rearWing = 0;
  std::uint8_t diffOnThrottle = 0;
  std::uint8_t diffOffThrottle = 0;
  float frontCamber = 0.0f;
  float rearCamber = 0.0f;
  float frontToe = 0.0f;
  float rearToe = 0.0f;
  std::uint8_t frontSuspension = 0;
  std::uint8_t rearSuspension = 0;
  std::uint8_t frontAntiRollBar = 0;
  std::uint8_t rearAntiRollBar = 0;
  std::uint8_t frontRideHeight = 0;
  std::uint8_t rearRideHeight = 0;
  std::uint8_t brakePressure = 0;
  std::uint8_t brakeBias = 0;
  std::uint8_t engineBraking = 0;
  std::array<float, 4> tyrePressures{};  // psi, FL FR RL RR
  std::uint8_t ballast = 0;
  float fuelLoad = 0.0f;  // kg
};

// One other car shown beside the player. An empty one has no role, no texts,
// no times and all numbers 0.
struct GhostCar {
  std::optional<GhostRole> role;
  std::optional<std::string> name;
  std::optional<std::string> car;
  std::optional<std::uint32_t> lapTimeMs;
  std::array<std::optional<std::uint32_t>, 3> sectorMs{};
  float lapDistance = 0.0f;
  std::uint32_t currentLapMs = 0;
  float speedKph = 0.0f;
  float throttle = 0.0f;
  float brake = 0.0f;
  float steer = 0.0f;
  std::int8_t gear = 0;
  float rpm = 0.0f;
  std::array<float, 3> position{};
};

// One lap of the game's own session history of the player's car (F1).
struct OfficialLap {
  std::optional<std::uint32_t> sector1Ms;
  std::optional<std::uint32_t> sector2Ms;
  std::optional<std::uint32_t> sector3Ms;
  std::uint32_t lapNumber = 0;  // from 1
  std::uint32_t lapTimeMs = 0;  // never 0 in a real entry
  bool valid = false;
};

// One decoded car sample. Members are declared in their JSON order; the two
// recorder-only members at the end are never written to JSON.
// Wheel arrays are front-left, front-right, rear-left, rear-right.
struct TelemetryFrame {
  GameId game = GameId::F1_24;
  std::string sessionUid;
  std::optional<std::string> track;
  std::optional<std::string> car;
  std::optional<std::string> sessionType;
  float speedKph = 0.0f;
  float rpm = 0.0f;
  float maxRpm = 0.0f;
  std::int8_t gear = 0;  // -1 reverse, 0 neutral
  float throttle = 0.0f;
  float brake = 0.0f;
  float clutch = 0.0f;
  float steer = 0.0f;
  bool drs = false;
  std::uint32_t lapNumber = 0;
  float lapDistance = 0.0f;
  std::uint32_t currentLapMs = 0;
  std::uint32_t lastLapMs = 0;
  std::uint32_t bestLapMs = 0;
  std::uint8_t sector = 0;
  std::uint32_t sector1Ms = 0;
  std::uint32_t sector2Ms = 0;
  bool lapInvalid = false;
  std::uint8_t racePosition = 0;
  std::array<float, 3> position{};  // world x, y, z in metres
  float gLat = 0.0f;
  float gLong = 0.0f;
  std::array<float, 4> tyreTemps{};
  std::optional<std::array<float, 4>> brakeTemps;
  std::optional<std::array<float, 4>> tyreWear;
  std::optional<std::string> tyreCompound;
  std::optional<std::uint8_t> tyreAgeLaps;
  std::optional<float> fuel;
  std::optional<CarSetup> setup;
  std::optional<float> trackLengthM;
  std::optional<std::string> lapKind;  // flying, out, in, pit, sc
  std::vector<GhostCar> ghosts;        // left out of the JSON when empty

  // Recorder only.
  std::optional<std::uint32_t> gameClockMs;  // Forza Horizon event clock
  std::vector<OfficialLap> officialLaps;     // F1 session history, lap order
  bool inGarage = false;                     // F1 driver status 0: the car sits in the garage
};

}  // namespace velomark
