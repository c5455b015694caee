/*
 * Folds each accepted datagram into one long-lived frame, so values from different packet kinds
 * accumulate until a car-telemetry packet publishes them. decode reads the header, resets the
 * session state when the uid changes, sizes the per-car tables, and only then dispatches on the
 * packet id. Lap data picks the two ghost cars by index; motion, lap data and telemetry fill their
 * entries in cars_, while participants and time-trial packets supply names, teams and sector
 * times. rebuild_ghosts joins these parts just before the frame is returned.
 */
#include "telemetry/f1/f1_source.h"

#include <algorithm>
#include <cmath>

#include "common/utf8.h"
#include "telemetry/f1/f1_tables.h"
#include "telemetry/f1/packet_reader.h"

namespace velomark {

namespace {

using f1::EntryReader;
using f1::PacketReader;

constexpr std::size_t kHeaderSize = 29;
constexpr std::uint16_t kFirstFormat = 2024;
constexpr std::uint16_t kLastFormat = 2030;
constexpr std::uint16_t kWideFormat = 2026;  // 24 cars, 16-bit g-forces and team ids

enum PacketId : std::uint8_t {
  kMotion = 0,
  kSession = 1,
  kLapData = 2,
  kEvent = 3,
  kParticipants = 4,
  kCarSetups = 5,
  kCarTelemetry = 6,
  kCarStatus = 7,
  kCarDamage = 10,
  kSessionHistory = 11,
  kTimeTrial = 14,
};

// Fills the digits from the right, four bits at a time, so the text keeps its leading zeros and
// has 16 characters: 0x2A becomes "000000000000002a".
std::string uid_hex(std::uint64_t uid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[uid & 0xF];
    uid >>= 4;
  }
  return out;
}

// Round half away from zero to two decimals; the input is already finite.
float round2(float v) noexcept {
  // A finite but huge input can overflow in the multiplication; the infinity is then turned into 0
  // instead of reaching the frame. 1.234 gives 123.4, rounds to 123 and returns 1.23.
  const float r = std::round(v * 100.0f) / 100.0f;
  return std::isfinite(r) ? r : 0.0f;
}

// Game order rear-left, rear-right, front-left, front-right to FL, FR, RL, RR.
template <class T>
std::array<float, 4> wheels_from_game_order(T rl, T rr, T fl, T fr) noexcept {
  return {static_cast<float>(fl), static_cast<float>(fr), static_cast<float>(rl), static_cast<float>(rr)};
}

std::optional<std::uint32_t> non_zero(std::uint32_t v) noexcept {
  return v == 0 ? std::nullopt : std::optional<std::uint32_t>(v);
}

}  // namespace

F1Source::F1Source() = default;

bool F1Source::accepts(PacketBytes packet) const noexcept {
  if (packet.size() < kHeaderSize) return false;
  const std::uint16_t format = static_cast<std::uint16_t>(packet[0] | (packet[1] << 8));
  return format >= kFirstFormat && format <= kLastFormat;
}

std::optional<TelemetryFrame> F1Source::decode(PacketBytes packet) {
  // The processor only hands over packets this source accepted; anything
  // else is ignored rather than read.
  if (!accepts(packet)) return std::nullopt;
  const PacketReader r(packet);
  const std::uint16_t format = r.u16(0);
  const std::uint8_t packet_id = r.u8(6);
  const std::uint64_t uid = r.u64(7);
  const std::uint8_t player = r.u8(27);

  format_ = format;
  car_count_ = format < kWideFormat ? 22 : 24;
  // A player index below car_count_ is what lets on_participants index team_names_ with it. Uid 0
  // is also the starting value of session_uid_, so refusing it means the first packet that passes
  // starts a session.
  if (uid == 0 || player >= car_count_) return std::nullopt;

  // A new session empties the tables and the frame, so the tables are sized and the game is set
  // after it; in the other order both would be lost.
  if (uid != session_uid_) start_session(uid);
  fit_tables();
  frame_.game = format == 2024 ? GameId::F1_24 : GameId::F1_25;

  switch (packet_id) {
    case kMotion:
      on_motion(r, player);
      break;
    case kSession:
      on_session(r);
      break;
    case kLapData:
      on_lap_data(r, player);
      break;
    case kEvent:
      on_event(r);
      break;
    case kParticipants:
      on_participants(r, player);
      break;
    case kCarSetups:
      on_car_setups(r, player);
      break;
    case kCarTelemetry:
      on_car_telemetry(r, player);
      // Ghosts are rebuilt before the copy is made, so they carry the speed and pedal values of
      // this same packet.
      rebuild_ghosts();
      return frame_;
    case kCarStatus:
      on_car_status(r, player);
      break;
    case kCarDamage:
      on_car_damage(r, player);
      break;
    case kSessionHistory:
      on_session_history(r, player);
      break;
    case kTimeTrial:
      on_time_trial(r);
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Drops what was learned under the previous uid, including the best lap and the ghost indices, so
// no value of one session shows up in the next. The tables stay empty until fit_tables runs.
void F1Source::start_session(std::uint64_t uid) {
  session_uid_ = uid;
  best_lap_ms_ = 0;
  safety_car_ = false;
  pb_index_.reset();
  rival_index_.reset();
  pb_set_ = {};
  rival_set_ = {};
  cars_.clear();
  driver_names_.clear();
  team_names_.clear();
  frame_ = TelemetryFrame{};
  frame_.sessionUid = uid_hex(uid);
}

void F1Source::fit_tables() {
  if (cars_.size() != car_count_) {
    cars_.resize(car_count_);
    driver_names_.resize(car_count_);
    team_names_.resize(car_count_);
  }
  // A format change under one session (24 to 22 cars) shrinks the tables:
  // an index that pointed past the new end is no longer a ghost.
  if (pb_index_ && *pb_index_ >= car_count_) pb_index_.reset();
  if (rival_index_ && *rival_index_ >= car_count_) rival_index_.reset();
}

void F1Source::on_motion(const PacketReader& r, std::size_t player) {
  // The entry size comes from the packet's length: with 22 cars, 1349 bytes give (1349 - 29) / 22
  // = 60 bytes per car.
  const std::size_t stride = f1::car_stride(r.size(), 29, 0, car_count_);
  const bool wide = format_ >= kWideFormat;
  const EntryReader p(r, 29, player, stride);
  frame_.position = {p.f32(0), p.f32(4), p.f32(8)};
  // From format 2026 on, the g-forces are 16-bit thousandths, so 1500 becomes 1.5. Before that
  // they are floats, which is why the second one sits at 40 instead of 38.
  if (wide) {
    frame_.gLat = static_cast<float>(p.i16(36)) / 1000.0f;
    frame_.gLong = static_cast<float>(p.i16(38)) / 1000.0f;
  } else {
    frame_.gLat = p.f32(36);
    frame_.gLong = p.f32(40);
  }
  for (const auto& index : {pb_index_, rival_index_}) {
    if (!index_valid(index)) continue;
    const EntryReader e(r, 29, *index, stride);
    cars_[*index].position = {e.f32(0), e.f32(4), e.f32(8)};
  }
}

void F1Source::on_session(const PacketReader& r) {
  // A packet too short to hold a field leaves that field as it was: a
  // missing track byte must not read as track 0 ("Melbourne").
  if (r.has(33, 2)) {
    const std::uint16_t length = r.u16(33);
    frame_.trackLengthM = length != 0 ? std::optional<float>(static_cast<float>(length)) : std::nullopt;
  }
  if (r.has(35, 1)) frame_.sessionType = std::string(f1::session_type_name(r.u8(35)));
  if (r.has(36, 1)) frame_.track = f1::track_name(r.i8(36));
}

void F1Source::on_lap_data(const PacketReader& r, std::size_t player) {
  const std::size_t stride = f1::car_stride(r.size(), 29, 2, car_count_);
  const EntryReader p(r, 29, player, stride);
  frame_.lastLapMs = p.u32(0);
  frame_.currentLapMs = p.u32(4);
  // Sector times arrive split into milliseconds and whole minutes: 5250 and 1 make 5250 + 60000 =
  // 65250 ms.
  frame_.sector1Ms = static_cast<std::uint32_t>(p.u16(8)) + 60000u * p.u8(10);
  frame_.sector2Ms = static_cast<std::uint32_t>(p.u16(11)) + 60000u * p.u8(13);
  frame_.lapDistance = p.f32(20);
  frame_.racePosition = p.u8(32);
  frame_.lapNumber = p.u8(33);
  frame_.sector = p.u8(36);
  frame_.lapInvalid = p.u8(37) == 1;

  const std::uint8_t pit_status = p.u8(34);
  const std::uint8_t driver_status = p.u8(44);
  frame_.inGarage = driver_status == 0;
  // The first match wins: driver status 2 or 3 outranks the pit status, and the safety car flag
  // kept by on_event counts only when neither applies. A car with driver status 3 and a non-zero
  // pit status is therefore "out", not "pit".
  const char* kind = "flying";
  if (driver_status == 2) {
    kind = "in";
  } else if (driver_status == 3) {
    kind = "out";
  } else if (pit_status != 0) {
    kind = "pit";
  } else if (safety_car_) {
    kind = "sc";
  }
  if (!frame_.lapKind || *frame_.lapKind != kind) frame_.lapKind = kind;

  // Keeps the smallest last-lap time seen in this session, with 0 meaning none yet: 92000, 91500,
  // 91800 leaves 91500.
  if (frame_.lastLapMs != 0 && (best_lap_ms_ == 0 || frame_.lastLapMs < best_lap_ms_)) {
    best_lap_ms_ = frame_.lastLapMs;
  }
  frame_.bestLapMs = best_lap_ms_;

  // The two trailer bytes name the time-trial ghost cars; a packet too short
  // to have a trailer after its header says nothing about them.
  if (r.size() >= 29 + 2) {
    const std::uint8_t pb = r.u8(r.size() - 2);
    const std::uint8_t rival = r.u8(r.size() - 1);
    // An index outside the car range means no ghost: with 22 cars, 5 selects car 5 while 255
    // clears the index.
    pb_index_ = pb < car_count_ ? std::optional<std::uint8_t>(pb) : std::nullopt;
    rival_index_ = rival < car_count_ ? std::optional<std::uint8_t>(rival) : std::nullopt;
  }
  for (const auto& index : {pb_index_, rival_index_}) {
    if (!index_valid(index)) continue;
    const EntryReader e(r, 29, *index, stride);
    GhostCar& car = cars_[*index];
    car.lapTimeMs = non_zero(e.u32(0));
    car.currentLapMs = e.u32(4);
    car.lapDistance = e.f32(20);
  }
}

void F1Source::on_event(const PacketReader& r) {
  if (r.size() < 35) return;
  const auto code = r.bytes().subspan(29, 4);
  const auto is = [&](const char(&word)[5]) {
    return std::equal(code.begin(), code.end(), reinterpret_cast<const unsigned char*>(word));
  };
  if (is("SSTA") || is("SEND")) {
    safety_car_ = false;
  } else if (is("SCAR")) {
    const std::uint8_t event_type = r.u8(34);
    // Event type 3 clears the flag, and 0 sets it by the type byte, where only 1 and 2 count;
    // other event types leave it as it was.
    if (event_type == 3) {
      safety_car_ = false;
    } else if (event_type == 0) {
      const std::uint8_t type = r.u8(33);
      safety_car_ = type == 1 || type == 2;
    }
  }
}

void F1Source::on_participants(const PacketReader& r, std::size_t player) {
  const std::size_t stride = f1::car_stride(r.size(), 30, 0, car_count_);
  // Without room for car entries the packet names nobody; keep what we know.
  if (stride == 0) return;
  const bool wide = format_ >= kWideFormat;
  const std::size_t name_at = wide ? 10 : 7;
  for (std::size_t i = 0; i < car_count_; ++i) {
    const EntryReader e(r, 30, i, stride);
    const std::uint16_t team = wide ? e.u16(5) : e.u8(3);
    team_names_[i] = f1::team_name(format_, team);

    std::optional<std::string> name;
    const std::size_t from = f1::sat_add(e.start(), name_at);
    // The name is cut at 48 bytes, at the entry's end or at the packet's end, whichever comes
    // first, so a short stride cannot pull in the next car's bytes. With a stride of 40 and the
    // name at 7, 33 bytes remain.
    const std::size_t limit = std::min({f1::sat_add(from, 48), e.end(), r.size()});
    if (from < limit) {
      const auto field = r.bytes().subspan(from, limit - from);
      const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
      const std::string text = utf8::lossy(std::string_view(reinterpret_cast<const char*>(field.data()),
                                                            static_cast<std::size_t>(zero - field.begin())));
      const std::string_view trimmed = utf8::trim_white_space(text);
      if (!trimmed.empty()) name = std::string(trimmed);
    }
    // Assigned even when empty, so a blank or missing name removes the one stored before.
    driver_names_[i] = std::move(name);
  }
  frame_.car = team_names_[player];
}

void F1Source::on_car_setups(const PacketReader& r, std::size_t player) {
  const std::size_t stride = f1::car_stride(r.size(), 29, 4, car_count_);
  // The last field read is the float at 46, which ends at 50; a shorter entry would take bytes
  // from its neighbour.
  if (stride < 50) return;
  const EntryReader p(r, 29, player, stride);
  CarSetup s;
  s.frontWing = p.u8(0);
  s.rearWing = p.u8(1);
  // Both wings at 0 is taken as no setup sent, and the last stored setup stays.
  if (s.frontWing == 0 && s.rearWing == 0) return;
  s.diffOnThrottle = p.u8(2);
  s.diffOffThrottle = p.u8(3);
  s.frontCamber = round2(p.f32(4));
  s.rearCamber = round2(p.f32(8));
  s.frontToe = round2(p.f32(12));
  s.rearToe = round2(p.f32(16));
  s.frontSuspension = p.u8(20);
  s.rearSuspension = p.u8(21);
  s.frontAntiRollBar = p.u8(22);
  s.rearAntiRollBar = p.u8(23);
  s.frontRideHeight = p.u8(24);
  s.rearRideHeight = p.u8(25);
  s.brakePressure = p.u8(26);
  s.brakeBias = p.u8(27);
  s.engineBraking = p.u8(28);
  s.tyrePressures = wheels_from_game_order(round2(p.f32(29)), round2(p.f32(33)), round2(p.f32(37)), round2(p.f32(41)));
  s.ballast = p.u8(45);
  s.fuelLoad = round2(p.f32(46));
  frame_.setup = s;
}

void F1Source::on_car_telemetry(const PacketReader& r, std::size_t player) {
  const std::size_t stride = f1::car_stride(r.size(), 29, 3, car_count_);
  const EntryReader p(r, 29, player, stride);
  frame_.speedKph = static_cast<float>(p.u16(0));
  frame_.throttle = p.f32(2);
  frame_.steer = p.f32(6);
  frame_.brake = p.f32(10);
  frame_.clutch = static_cast<float>(p.u8(14)) / 100.0f;
  frame_.gear = p.i8(15);
  frame_.rpm = static_cast<float>(p.u16(16));
  frame_.drs = p.u8(18) == 1;
  frame_.brakeTemps = wheels_from_game_order(p.u16(22), p.u16(24), p.u16(26), p.u16(28));
  frame_.tyreTemps = wheels_from_game_order(p.u8(30), p.u8(31), p.u8(32), p.u8(33));
  for (const auto& index : {pb_index_, rival_index_}) {
    if (!index_valid(index)) continue;
    const EntryReader e(r, 29, *index, stride);
    GhostCar& car = cars_[*index];
    car.speedKph = static_cast<float>(e.u16(0));
    car.throttle = e.f32(2);
    car.steer = e.f32(6);
    car.brake = e.f32(10);
    car.gear = e.i8(15);
    car.rpm = static_cast<float>(e.u16(16));
  }
}

void F1Source::on_car_status(const PacketReader& r, std::size_t player) {
  const std::size_t stride = f1::car_stride(r.size(), 29, 0, car_count_);
  const EntryReader p(r, 29, player, stride);
  frame_.fuel = p.f32(5);
  if (const std::uint16_t max_rpm = p.u16(17); max_rpm != 0) frame_.maxRpm = static_cast<float>(max_rpm);
  if (const auto compound = f1::tyre_compound_name(p.u8(26))) {
    if (!frame_.tyreCompound || *frame_.tyreCompound != *compound) frame_.tyreCompound = std::string(*compound);
  } else {
    // An unknown compound clears the text, so the name of an earlier tyre does not linger.
    frame_.tyreCompound.reset();
  }
  frame_.tyreAgeLaps = p.u8(27);
}

void F1Source::on_car_damage(const PacketReader& r, std::size_t player) {
  const std::size_t stride = f1::car_stride(r.size(), 29, 0, car_count_);
  const EntryReader p(r, 29, player, stride);
  frame_.tyreWear = wheels_from_game_order(p.f32(0), p.f32(4), p.f32(8), p.f32(12));
}

void F1Source::on_session_history(const PacketReader& r, std::size_t player) {
  if (r.u8(29) != player) return;
  frame_.officialLaps.clear();
  if (r.size() < 31) return;
  const std::size_t laps = std::min<std::size_t>(r.u8(30), 100);
  for (std::size_t i = 0; i < laps; ++i) {
    // Each lap takes 14 bytes: 4 for the lap time, three sectors of 3 and a flag byte. The third
    // lap (i = 2) starts at 36 + 28 = 64.
    const std::size_t at = 36 + 14 * i;
    if (!r.has(at, 4)) break;
    const std::uint32_t lap_time = r.u32(at);
    // Skipped laps still use up their number, because lapNumber comes from i and not from the
    // list's length.
    if (lap_time == 0) continue;
    const auto sector = [&](std::size_t rel) {
      return non_zero(static_cast<std::uint32_t>(r.u16(at + rel)) + 60000u * r.u8(at + rel + 2));
    };
    OfficialLap lap;
    lap.sector1Ms = sector(4);
    lap.sector2Ms = sector(7);
    lap.sector3Ms = sector(10);
    lap.lapNumber = static_cast<std::uint32_t>(i + 1);
    lap.lapTimeMs = lap_time;
    lap.valid = (r.u8(at + 13) & 1) != 0;
    frame_.officialLaps.push_back(lap);
  }
}

void F1Source::on_time_trial(const PacketReader& r) {
  const bool wide = format_ >= kWideFormat;
  const auto read_set = [&](std::size_t car_at, std::size_t lap_at, std::size_t sectors_at) {
    TimeTrialSet set;
    set.present = true;
    set.carIndex = r.u8(car_at);
    set.lapTimeMs = non_zero(r.u32(lap_at));
    for (std::size_t s = 0; s < 3; ++s) set.sectorMs[s] = non_zero(r.u32(sectors_at + 4 * s));
    return set;
  };
  // A set takes 25 bytes in the wide layout and 24 before it (79 - 54 and 77 - 53), with the lap
  // time one byte further from the car index in the wide one.
  if (wide) {
    pb_set_ = read_set(54, 57, 61);
    rival_set_ = read_set(79, 82, 86);
  } else {
    pb_set_ = read_set(53, 55, 59);
    rival_set_ = read_set(77, 79, 83);
  }
}

void F1Source::rebuild_ghosts() {
  frame_.ghosts.clear();
  const auto add = [&](const std::optional<std::uint8_t>& index, GhostRole role, const TimeTrialSet& set) {
    if (!index_valid(index)) return;
    const GhostCar& entry = cars_[*index];
    GhostCar& ghost = frame_.ghosts.emplace_back(entry);
    ghost.role = role;
    ghost.name = driver_names_[*index];
    ghost.car = team_names_[*index];
    // The time-trial data is used only when it was sent for this very car and holds a lap time. If
    // the set names car 3 while the ghost is car 5, the lap time from lap data stands and the
    // sectors are emptied.
    if (set.present && set.carIndex == *index && set.lapTimeMs) {
      ghost.lapTimeMs = set.lapTimeMs;
      ghost.sectorMs = set.sectorMs;
    } else {
      ghost.lapTimeMs = entry.lapTimeMs;
      ghost.sectorMs = {};
    }
  };
  add(pb_index_, GhostRole::PbGhost, pb_set_);
  add(rival_index_, GhostRole::Rival, rival_set_);
}

std::unique_ptr<TelemetrySource> make_f1_source() { return std::make_unique<F1Source>(); }

}  // namespace velomark
