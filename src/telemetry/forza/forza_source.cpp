/*
 * Turns Forza "Data Out" packets into telemetry frames. Packet length alone selects the layout, so
 * decode relies on receiving a size that accepts admits. Session number, lap start and the last
 * race clock carry over between packets, so one ForzaSource must see its packets in arrival order.
 * Each live packet first updates that state and then fills a frame from it.
 */
#include "telemetry/forza/forza_source.h"

#include <cmath>
#include <string>

#include "telemetry/packet_fields.h"

namespace velomark {
namespace {

constexpr std::size_t kMotorsportDashBytes = 311;
constexpr std::size_t kHorizonBytes = 324;
constexpr std::size_t kMotorsportFullBytes = 331;

// A value computed from huge packet floats can overflow: it counts as 0, like a non-finite input.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

const char* class_letter(int32_t car_class) {
  static constexpr const char* kLetters[] = {"D", "C", "B", "A", "S1", "S2", "X"};
  return car_class >= 0 && car_class <= 6 ? kLetters[car_class] : "?";
}

}  // namespace

uint32_t forza_seconds_to_ms(float seconds) {
  if (!std::isfinite(seconds)) return 0;
  // Rounded, not truncated: the games send whole milliseconds as float seconds, and 64.298 s
  // is stored as 64.2979965..., which truncation would turn into 64297 ms.
  const double ms = std::round(static_cast<double>(std::max(seconds, 0.0f)) * 1000.0);
  // Tested before the cast, because converting a double beyond the uint32_t range is undefined
  // behaviour. The limit is the largest float below 2^32.
  if (ms > 4294967040.0) return 4294967295u;
  return static_cast<uint32_t>(ms);
}

bool ForzaSource::accepts(PacketBytes packet) const noexcept {
  return packet.size() == kMotorsportDashBytes || packet.size() == kHorizonBytes ||
         packet.size() == kMotorsportFullBytes;
}

std::optional<TelemetryFrame> ForzaSource::decode(PacketBytes p) {
  const bool horizon = p.size() == kHorizonBytes;
  const std::size_t dash = horizon ? 244 : 232;
  // Leaves before any state changes, so the next live packet is compared with the last live one.
  if (packet_field<int32_t>(p, 0) == 0) return std::nullopt;

  const float distance = packet_f32(p, dash + 48);
  const float race_time = packet_f32(p, dash + 64);
  // Widened before adding 1, so 65535 becomes 65536 instead of wrapping.
  const uint32_t lap = static_cast<uint32_t>(packet_field<uint16_t>(p, dash + 68)) + 1;
  const uint8_t race_position = packet_field<uint8_t>(p, dash + 70);
  const bool in_event = horizon && race_position != 0;
  const int32_t car_ordinal = packet_field<int32_t>(p, 212);

  const uint32_t old_lap = lap_number_;
  // A rewind may move the clock back without opening a new session. Going from 80.0 s in lap 3 to
  // 70.0 s in lap 2 counts as one; dropping to 0.2 s does not.
  const bool rewind = in_event && in_event_ && race_time >= 0.5f && (lap == old_lap || lap + 1 == old_lap);
  const bool new_session =
      car_ordinal != car_ordinal_ || (in_event && !in_event_) || (race_time + 1.0f < last_race_time_ && !rewind);
  if (new_session) {
    ++session_counter_;
    car_ordinal_ = car_ordinal;
    lap_number_ = lap;
    lap_start_ = distance;
    saved_lap_start_valid_ = false;
    last_race_time_ = race_time;
    in_event_ = in_event;
  } else {
    last_race_time_ = race_time;
    in_event_ = in_event;
    // Moving on saves the old lap start for one step back. If lap 2 began at 2600 and lap 3 at
    // 5200, rewinding to 5100 restores 2600 and gives a lapDistance of 2500. With nothing saved,
    // the distance restarts at 0.
    if (lap != old_lap) {
      if (lap < old_lap && rewind) {
        lap_start_ = saved_lap_start_valid_ ? saved_lap_start_ : distance;
        saved_lap_start_valid_ = false;
      } else {
        saved_lap_start_ = lap_start_;
        saved_lap_start_valid_ = true;
        lap_start_ = distance;
      }
      lap_number_ = lap;
    }
  }

  TelemetryFrame f;
  f.game = horizon ? GameId::ForzaHorizon : GameId::ForzaMotorsport;
  f.sessionUid = std::to_string(car_ordinal_) + "-" + std::to_string(session_counter_);
  if (p.size() == kMotorsportFullBytes) f.track = "Track #" + std::to_string(packet_field<int32_t>(p, 327));
  f.car = "Car #" + std::to_string(car_ordinal) + " - " + class_letter(packet_field<int32_t>(p, 216)) + " " +
          std::to_string(packet_field<int32_t>(p, 220));
  f.sessionType = horizon ? "Horizon Event" : "Session";
  f.speedKph = finite_or_zero(packet_f32(p, dash + 12) * 3.6f);
  f.rpm = packet_f32(p, 16);
  f.maxRpm = packet_f32(p, 8);
  const uint8_t gear = packet_field<uint8_t>(p, dash + 75);
  // Raw 0 is reverse and 11 is neutral; the forward gears pass through unchanged.
  f.gear = gear == 0 ? int8_t{-1} : gear == 11 ? int8_t{0} : static_cast<int8_t>(gear);
  f.throttle = static_cast<float>(packet_field<uint8_t>(p, dash + 71)) / 255.0f;
  f.brake = static_cast<float>(packet_field<uint8_t>(p, dash + 72)) / 255.0f;
  f.clutch = static_cast<float>(packet_field<uint8_t>(p, dash + 73)) / 255.0f;
  f.steer = static_cast<float>(packet_field<int8_t>(p, dash + 76)) / 127.0f;
  f.lapNumber = lap;
  f.lapDistance = finite_or_zero(distance - lap_start_);
  f.currentLapMs = forza_seconds_to_ms(packet_f32(p, dash + 60));
  f.lastLapMs = forza_seconds_to_ms(packet_f32(p, dash + 56));
  f.bestLapMs = forza_seconds_to_ms(packet_f32(p, dash + 52));
  f.racePosition = race_position;
  for (std::size_t k = 0; k < 3; ++k) f.position[k] = packet_f32(p, dash + 4 * k);
  f.gLat = packet_f32(p, 20) / 9.81f;
  f.gLong = packet_f32(p, 28) / 9.81f;
  // Fahrenheit to Celsius: 212 becomes 100.
  for (std::size_t k = 0; k < 4; ++k)
    f.tyreTemps[k] = finite_or_zero((packet_f32(p, dash + 24 + 4 * k) - 32.0f) * 5.0f / 9.0f);
  // Only the 331-byte layout carries wear, at bytes 311 to 326; elsewhere it stays absent rather
  // than 0.
  if (p.size() == kMotorsportFullBytes) {
    std::array<float, 4> wear{};
    for (std::size_t k = 0; k < 4; ++k) wear[k] = finite_or_zero(packet_f32(p, 311 + 4 * k) * 100.0f);
    f.tyreWear = wear;
  }
  f.fuel = finite_or_zero(packet_f32(p, dash + 44) * 100.0f);
  if (horizon) f.gameClockMs = forza_seconds_to_ms(race_time);
  return f;
}

std::unique_ptr<TelemetrySource> make_forza_source() { return std::make_unique<ForzaSource>(); }

}  // namespace velomark
