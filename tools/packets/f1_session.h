#pragma once
// Whole F1 sessions for tests, benchmarks and the f1_packets tool: a SessionPlan becomes the stream
// of packets the game would send at a chosen rate.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packets/f1_layouts.h"

namespace velomark::packets {
class UdpSender;
}

namespace velomark::f1_packets {

// One lap of the player as the game would time it.
struct LapPlan {
  std::uint32_t lapTimeMs = 90000;
  std::uint32_t sector1Ms = 0;  // 0: a third of the lap
  std::uint32_t sector2Ms = 0;
  bool invalid = false;
  std::uint8_t driverStatus = 1;  // 1 flying lap, 2 in lap, 3 out lap
  std::uint8_t pitStatus = 0;
  // What the game's session history says about the lap afterwards.
  std::optional<std::uint32_t> officialLapTimeMs;
  std::optional<bool> officialValid;
};

// A time-trial ghost car (personal best or rival) driving beside the player.
struct GhostPlan {
  bool personalBest = true;  // else rival
  std::uint8_t carIndex = 1;
  std::string name;
  std::uint16_t teamId = 0;
  std::uint32_t lapTimeMs = 88000;
  std::array<std::uint32_t, 3> sectorMs{29000, 30000, 29000};
};

struct SessionPlan {
  std::uint16_t format = 2024;
  std::uint64_t sessionUid = 0x5EED0F1A2B3C4D5Eull;
  std::uint8_t playerIndex = 0;
  std::int8_t trackId = 10;  // Spa-Francorchamps
  std::uint16_t trackLengthM = 5000;
  std::uint8_t sessionType = 15;  // race
  unsigned rateHz = 60;
  std::vector<LapPlan> laps;
  // Starts the first lap this far in (a player who joins mid-lap).
  std::uint32_t joinAtMs = 0;
  // After the last planned lap, keep sending this long into the next lap so
  // that its first packets close the last planned lap.
  std::uint32_t tailMs = 0;
  std::string playerName = "Player";
  std::uint16_t playerTeamId = 8;  // McLaren
  std::optional<SetupCar> setup = example_setup();
  std::uint8_t visualCompound = 16;  // soft
  std::uint8_t tyreAgeLaps = 2;
  float fuelStartKg = 15.0f;
  float fuelPerLapKg = 1.6f;
  std::uint16_t maxRpm = 13000;
  std::vector<GhostPlan> ghosts;  // time trial: personal best / rival
  // Fill every car of the grid (22 or 24) with moving cars, as a race does.
  bool fullGrid = true;
};

// Receives each packet of a plan with the milliseconds since its start.
using PacketSink = std::function<void(std::span<const std::uint8_t> packet, std::uint32_t at_ms)>;

// Drives a plan: calls `sink` for every packet the game would send, in order.
// An "SSTA" event first; per tick (rateHz): participants when due (every 5 s),
// session, car setups, session history and time trial when due (2 Hz), then
// motion, lap data, car status, car damage when due (10 Hz) and car telemetry.
void generate(const SessionPlan& plan, const PacketSink& sink);

// Convenience: all packets of a plan in order.
struct TimedPacket {
  std::vector<std::uint8_t> bytes;
  std::uint32_t atMs = 0;
};

std::vector<TimedPacket> generate_all(const SessionPlan& plan);

// Laps of the given times, each with the same first two sectors (0: a third of the lap).
std::vector<LapPlan> timed_laps(std::initializer_list<std::uint32_t> lap_ms, std::uint32_t sector1_ms = 0,
                                std::uint32_t sector2_ms = 0);

// Sends a plan's packets over `udp` at the pace the game would, `speed` times faster.
void send_at_pace(const SessionPlan& plan, const packets::UdpSender& udp, double speed = 1.0);

}  // namespace velomark::f1_packets
