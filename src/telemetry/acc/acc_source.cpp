/*
 * Turns packets holding copies of the game's shared-memory pages into TelemetryFrame values.
 * accepts() picks packets by size and magic, and decode() reads their fields at the offsets from
 * acc_layout.h. decode() also remembers the session identity, completed laps and sector times from
 * one packet to the next, so one source must see the packets of a game in order. Two text helpers
 * turn the game's UTF-16 strings and underscore ids into readable UTF-8.
 */
#include "telemetry/acc/acc_source.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/time.h"
#include "common/utf8.h"
#include "telemetry/acc/acc_layout.h"
#include "telemetry/packet_fields.h"

namespace velomark {
namespace {

using namespace acc;

int32_t s32(PacketBytes p, std::size_t off) { return packet_field<int32_t>(p, off); }

// The id is matched against a lower-cased track id, so entries must be lower case. The length in
// metres scales the normalized car position into a lap distance.
struct TrackInfo {
  std::string_view id;
  std::string_view name;
  float length_m;
};

// The count is spelled out, so adding a track means raising 25 as well. In "N\xC3\xBCrburgring"
// the bytes are UTF-8 for ü, and the escape ends at the r because r is not a hex digit.
constexpr std::array<TrackInfo, 25> kTracks{{
    {"spa", "Spa-Francorchamps", 7004},
    {"cota", "COTA", 5513},
    {"monza", "Monza", 5793},
    {"imola", "Imola", 4959},
    {"zolder", "Zolder", 4011},
    {"misano", "Misano", 4226},
    {"suzuka", "Suzuka", 5807},
    {"kyalami", "Kyalami", 4522},
    {"valencia", "Valencia", 4005},
    {"barcelona", "Barcelona", 4655},
    {"zandvoort", "Zandvoort", 4252},
    {"donington", "Donington Park", 4020},
    {"snetterton", "Snetterton", 4779},
    {"silverstone", "Silverstone", 5891},
    {"paul_ricard", "Paul Ricard", 5770},
    {"nurburgring", "N\xC3\xBCrburgring", 5137},
    {"hungaroring", "Hungaroring", 4381},
    {"laguna_seca", "Laguna Seca", 3602},
    {"oulton_park", "Oulton Park", 4307},
    {"brands_hatch", "Brands Hatch", 3908},
    {"indianapolis", "Indianapolis", 4167},
    {"watkins_glen", "Watkins Glen", 5552},
    {"red_bull_ring", "Red Bull Ring", 4318},
    {"mount_panorama", "Bathurst", 6213},
    {"nurburgring_24h", "N\xC3\xBCrburgring 24h", 25378},
}};

// Values without a case, such as 5 and 6, get the neutral text "Session".
std::string_view session_type_text(int32_t t) {
  switch (t) {
    case 0:
      return "Practice";
    case 1:
      return "Qualifying";
    case 2:
      return "Race";
    case 3:
      return "Hotlap";
    case 4:
      return "Time Attack";
    case 7:
      return "Hotstint";
    case 8:
      return "Superpole";
    default:
      return "Session";
  }
}

}  // namespace

// Collects little-endian 16-bit units up to a zero, max_units or the end of the packet, then joins
// surrogate pairs, trims white space at both ends and encodes the rest as UTF-8.
std::string acc_utf16_text(PacketBytes bytes, std::size_t offset, std::size_t max_units) {
  std::vector<char32_t> cps;
  std::vector<uint16_t> units;
  for (std::size_t k = 0; k < max_units; ++k) {
    const std::size_t at = offset + 2 * k;
    // The first test keeps the subtraction from wrapping below zero; the second requires both
    // bytes of the unit to be there.
    if (at > bytes.size() || bytes.size() - at < 2) break;
    const uint16_t u = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  for (std::size_t k = 0; k < units.size(); ++k) {
    const uint16_t u = units[k];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cps.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[k + 1] - 0xDC00));
        // Steps over the low half, which would otherwise be taken for a lone surrogate on the next
        // pass.
        ++k;
      } else {
        // A high surrogate without its partner, for instance when the text is cut at max_units,
        // becomes U+FFFD, since UTF-8 cannot carry surrogates.
        cps.push_back(0xFFFD);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cps.push_back(0xFFFD);
    } else {
      cps.push_back(u);
    }
  }
  // Text made only of white space ends with b equal to e and returns empty, which decode() treats
  // as missing.
  std::size_t b = 0, e = cps.size();
  while (b < e && utf8::is_white_space(cps[b])) ++b;
  while (e > b && utf8::is_white_space(cps[e - 1])) --e;
  std::string out;
  for (std::size_t k = b; k < e; ++k) utf8::append(out, cps[k]);
  return out;
}

// Splits an id at underscores and capitalizes each piece: "bmw_m4_gt3" becomes "BMW M4 GT3" and
// "laguna_seca" becomes "Laguna Seca".
std::string acc_readable_id(std::string_view id) {
  static constexpr std::array<std::string_view, 9> kUpper = {"gt", "rs", "ii", "st", "amg", "bmw", "evo", "gtr", "lms"};
  std::string out;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. After a trailing underscore start
  // equals size, and the empty piece is skipped.
  while (start <= id.size()) {
    std::size_t end = id.find('_', start);
    if (end == std::string_view::npos) end = id.size();
    const std::string_view piece = id.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    std::size_t chars = 0;
    for (std::size_t j = 0; j < piece.size(); ++chars) j += utf8::decode(piece, j).length;
    const bool has_digit = std::any_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool listed = std::find(kUpper.begin(), kUpper.end(), piece) != kUpper.end();
    // Single letters, pieces with a digit and listed abbreviations are upper-cased whole, ASCII
    // letters only; other pieces get just a capital first letter.
    if (chars == 1 || has_digit || listed) {
      for (char c : piece) out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c);
    } else {
      const utf8::Decoded first = utf8::decode(piece, 0);
      utf8::append_upper(out, first.code_point);
      out.append(piece.substr(first.length));
    }
  }
  return out;
}

bool AccSource::accepts(PacketBytes packet) const noexcept {
  // The size is compared first, so memcmp does not read past a short packet.
  return packet.size() == kPacketBytes && std::memcmp(packet.data(), kMagic.data(), kMagic.size()) == 0;
}

std::optional<TelemetryFrame> AccSource::decode(PacketBytes p) {
  const auto phys = [&](std::size_t off) { return kPhysicsOffset + off; };
  const auto gfx = [&](std::size_t off) { return kGraphicsOffset + off; };
  const auto stat = [&](std::size_t off) { return kStaticOffset + off; };

  // Returns before any member is touched, so packets with another status leave the session and
  // sector times as they were.
  if (s32(p, gfx(graphics::kStatus)) != kStatusLive) return std::nullopt;

  std::string track_id = acc_utf16_text(p, stat(statics::kTrack), kTextUnits);
  std::string car_model = acc_utf16_text(p, stat(statics::kCarModel), kTextUnits);
  if (track_id.empty()) return std::nullopt;

  const int32_t completed = std::max(s32(p, gfx(graphics::kCompletedLaps)), 0);
  const int32_t session_type = s32(p, gfx(graphics::kSessionType));
  const int32_t session_index = s32(p, gfx(graphics::kSessionIndex));

  // A falling lap count starts a new session even when the identity is unchanged, as when
  // completed laps go from 5 back to 0 after a restart.
  const bool same_session = identity_ && identity_->track_id == track_id && identity_->car_model == car_model &&
                            identity_->session_type == session_type && identity_->session_index == session_index &&
                            completed >= completed_laps_;
  if (!same_session) {
    identity_ = Identity{track_id, car_model, session_type, session_index};
    ++session_counter_;
    // The counter keeps ids from one source distinct even if two sessions begin in the same
    // millisecond.
    session_uid_ = "acc-" + std::to_string(now_unix_ms()) + "-" + std::to_string(session_counter_);
    sector1_ms_ = 0;
    sector2_end_ms_ = 0;
    last_sector_ = 0;
  }

  // A new lap drops the old sector times. This has to run before the sector step below, which only
  // fills values that are still 0.
  if (completed != completed_laps_) {
    sector1_ms_ = 0;
    sector2_end_ms_ = 0;
    last_sector_ = 0;
  }
  completed_laps_ = completed;
  const int32_t raw_lap_time = s32(p, gfx(graphics::kCurrentTimeMs));
  const uint32_t lap_time = static_cast<uint32_t>(std::max(raw_lap_time, 0));
  // Clamped before the narrowing cast, since -1 would otherwise become 255.
  const uint8_t sector = static_cast<uint8_t>(std::clamp(s32(p, gfx(graphics::kCurrentSectorIndex)), 0, 2));
  // The lap clock is sampled on the first packet of a new sector. Entering sector 1 gives the
  // first sector's time; entering sector 2 gives the sum of the first two.
  if (sector != last_sector_) {
    if (sector == 1 && sector1_ms_ == 0) sector1_ms_ = lap_time;
    if (sector == 2 && sector2_end_ms_ == 0) sector2_end_ms_ = lap_time;
    last_sector_ = sector;
  }

  TelemetryFrame f;
  f.game = GameId::Acc;
  f.sessionUid = session_uid_;

  std::string lower = track_id;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  // Only the lookup uses the lower-cased copy; an unknown track is named from the id as received
  // and gets no length or distance here.
  const auto known = std::find_if(kTracks.begin(), kTracks.end(), [&](const TrackInfo& t) { return t.id == lower; });
  const float p_raw = std::clamp(packet_f32(p, gfx(graphics::kNormalizedCarPosition)), 0.0f, 1.0f);
  if (known != kTracks.end()) {
    f.track = std::string(known->name);
    f.trackLengthM = known->length_m;
    // Just after the clock restarts the position can still be near 1. Taking off a lap keeps the
    // distance from jumping ahead: at Monza, 0.99 at 1200 ms gives about -58 m instead of 5735 m.
    const float frac = (raw_lap_time < 5000 && p_raw > 0.9f) ? p_raw - 1.0f : p_raw;
    f.lapDistance = known->length_m * frac;
  } else {
    f.track = acc_readable_id(track_id);
  }
  if (!car_model.empty()) f.car = acc_readable_id(car_model);
  f.sessionType = std::string(session_type_text(session_type));

  f.speedKph = packet_f32(p, phys(physics::kSpeedKmh));
  f.rpm = static_cast<float>(s32(p, phys(physics::kRpm)));
  // The current limit wins when it is at least 1; otherwise the maximum from the static page is
  // used.
  const int32_t current_max = s32(p, phys(physics::kCurrentMaxRpm));
  f.maxRpm = static_cast<float>(current_max >= 1 ? current_max : s32(p, stat(statics::kMaxRpm)));
  // Shifts the game's gear down by one, so 0 becomes -1 and 1 becomes 0. The 64-bit subtraction
  // cannot overflow, even for the lowest int32 value.
  f.gear = static_cast<int8_t>(std::clamp<int64_t>(int64_t{s32(p, phys(physics::kGear))} - 1, -1, 9));
  f.throttle = std::clamp(packet_f32(p, phys(physics::kThrottle)), 0.0f, 1.0f);
  f.brake = std::clamp(packet_f32(p, phys(physics::kBrake)), 0.0f, 1.0f);
  f.clutch = std::clamp(packet_f32(p, phys(physics::kClutch)), 0.0f, 1.0f);
  f.steer = std::clamp(packet_f32(p, phys(physics::kSteer)), -1.0f, 1.0f);
  f.drs = false;
  f.lapNumber = static_cast<uint32_t>(completed) + 1;
  f.currentLapMs = lap_time;
  // Before the first lap (and with no best lap) the game reports a huge value, not a time.
  const auto lap_time_or_none = [](int32_t ms) { return (ms >= 1 && ms <= 3599999) ? static_cast<uint32_t>(ms) : 0u; };
  // Times outside 1 to 3599999 ms, one millisecond short of an hour, are stored as 0, meaning no
  // time.
  f.lastLapMs = lap_time_or_none(s32(p, gfx(graphics::kLastTimeMs)));
  f.bestLapMs = lap_time_or_none(s32(p, gfx(graphics::kBestTimeMs)));
  f.sector = sector;
  f.sector1Ms = sector1_ms_;
  // With marks at 31000 and 72500 ms the second sector is 41500 ms. The comparison keeps the
  // unsigned subtraction from wrapping.
  f.sector2Ms =
      (sector1_ms_ != 0 && sector2_end_ms_ != 0 && sector2_end_ms_ > sector1_ms_) ? sector2_end_ms_ - sector1_ms_ : 0;
  f.lapInvalid = s32(p, gfx(graphics::kIsValidLap)) == 0;
  f.racePosition = static_cast<uint8_t>(std::clamp(s32(p, gfx(graphics::kPosition)), 0, 255));

  // Limits the search to the 60 id slots of the page, whatever count the packet holds.
  const int32_t active = std::clamp(s32(p, gfx(graphics::kActiveCars)), 0, static_cast<int32_t>(graphics::kCarSlots));
  const int32_t player = s32(p, gfx(graphics::kPlayerCarId));
  // Slot 0 remains in use when no active car has the player's id.
  std::size_t slot = 0;
  for (int32_t k = 0; k < active; ++k) {
    if (s32(p, gfx(graphics::kCarId) + 4 * static_cast<std::size_t>(k)) == player) {
      slot = static_cast<std::size_t>(k);
      break;
    }
  }
  // Each slot holds three 4-byte floats, so slot 2 starts 24 bytes into the coordinates.
  for (std::size_t k = 0; k < 3; ++k) f.position[k] = packet_f32(p, gfx(graphics::kCarCoordinates) + 12 * slot + 4 * k);

  f.gLat = packet_f32(p, phys(physics::kAccX));
  f.gLong = packet_f32(p, phys(physics::kAccZ));
  std::array<float, 4> brakes{};
  for (std::size_t k = 0; k < 4; ++k) {
    f.tyreTemps[k] = packet_f32(p, phys(physics::kTyreCoreTemp) + 4 * k);
    brakes[k] = packet_f32(p, phys(physics::kBrakeTemp) + 4 * k);
  }
  f.brakeTemps = brakes;
  std::string compound = acc_utf16_text(p, gfx(graphics::kTyreCompound), kTextUnits);
  if (!compound.empty()) f.tyreCompound = std::move(compound);
  f.fuel = packet_f32(p, phys(physics::kFuel));
  const bool in_pit = s32(p, gfx(graphics::kIsInPit)) != 0 || s32(p, gfx(graphics::kIsInPitLane)) != 0;
  // In the pits, the lap position tells the direction: 0.97 is an "in" lap, 0.02 an "out" lap.
  f.lapKind = in_pit ? (p_raw > 0.5f ? "in" : "out") : "flying";
  return f;
}

std::unique_ptr<TelemetrySource> make_acc_source() { return std::make_unique<AccSource>(); }

}  // namespace velomark
