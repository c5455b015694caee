/*
 * Rebuilds a TelemetryFrame from JSON text. read_frame_json parses the text, then read_frame looks
 * up each known member by name and converts it with a typed helper that checks kind and range.
 * Each helper receives the member's dotted path, so an error deep in a ghost or setup can name its
 * exact place. Failures travel as exceptions inside this code and become an Error result at the
 * public function. One bad member rejects the whole frame; no partly filled frame is returned.
 */
#include "telemetry/frame_reader.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace velomark {

namespace {

using nlohmann::json;

// Carries a finished message from any depth up to read_frame_json, which catches it, so callers
// never see this type.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn lets as_integer end in a call to it without a return value. A bad wing value
// reads: member 'setup.frontWing' must be an integer from 0 to 255.
[[noreturn]] void fail(std::string_view path, std::string_view expected) {
  throw ReadError("member '" + std::string(path) + "' must be " + std::string(expected));
}

// Array indexes are joined like names, so the role of the first ghost is "ghosts.0.role". An empty
// parent adds no leading dot.
std::string member_path(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : std::string(parent) + "." + std::string(name);
}

// Reading helpers: `v` is the member's value, `path` names it in error messages.

float as_f32(const json& v, std::string_view path) {
  // Counterpart of the writer, which has no JSON number for non-finite floats. An infinity
  // therefore comes back as NaN too.
  if (v.is_null()) return std::numeric_limits<float>::quiet_NaN();
  if (!v.is_number()) fail(path, "a number or null");
  return static_cast<float>(v.get<double>());
}

// Accepts only JSON integers, so 3.0 is rejected even though its value is whole. hi must not be
// negative, and lo must be 0 or less, because the unsigned branch checks only the upper bound.
std::int64_t as_integer(const json& v, std::string_view path, std::int64_t lo, std::int64_t hi, std::string_view what) {
  // Must come before the signed test, because nlohmann's is_number_integer is also true for
  // unsigned values. Comparing as uint64_t keeps 18446744073709551615 above hi; read as int64_t it
  // would turn into -1.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) fail(path, what);
    return static_cast<std::int64_t>(u);
  }
  // Parsed negative numbers arrive here: a gear of -1 passes for as_i8, while -129 fails.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) fail(path, what);
    return i;
  }
  fail(path, what);
}

// The range check has already run when the narrowing cast is made, so no value is cut. The same
// holds for as_u8 and as_i8.
std::uint32_t as_u32(const json& v, std::string_view path) {
  return static_cast<std::uint32_t>(as_integer(v, path, 0, UINT32_MAX, "an integer from 0 to 4294967295"));
}
std::uint8_t as_u8(const json& v, std::string_view path) {
  return static_cast<std::uint8_t>(as_integer(v, path, 0, 255, "an integer from 0 to 255"));
}
std::int8_t as_i8(const json& v, std::string_view path) {
  return static_cast<std::int8_t>(as_integer(v, path, -128, 127, "an integer from -128 to 127"));
}

bool as_bool(const json& v, std::string_view path) {
  if (!v.is_boolean()) fail(path, "true or false");
  return v.get<bool>();
}

template <std::size_t N>
std::array<float, N> as_f32_array(const json& v, std::string_view path) {
  // The length must match exactly; a short array is not padded, nor a long one cut. Single
  // elements may still be null and then read as NaN.
  if (!v.is_array() || v.size() != N) fail(path, "an array of " + std::to_string(N) + " numbers");
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = as_f32(v[i], member_path(path, std::to_string(i)));
  return out;
}

// T cannot be deduced from the arguments, so callers name it. Null is handled before read runs,
// which is why an optional float becomes absent on null where a plain one becomes NaN.
template <class T, class F>
std::optional<T> as_optional(const json& v, F&& read) {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

std::string as_string(const json& v, std::string_view path) {
  if (!v.is_string()) fail(path, "a string");
  return v.get<std::string>();
}

// Calls read(value, path) when the object has the member.
template <class F>
void with_member(const json& obj, std::string_view parent, std::string_view name, F&& read) {
  // A missing member leaves the target at its default, but a null member counts as present and
  // reaches read, which decides whether null is allowed.
  const auto it = obj.find(name);
  if (it != obj.end()) read(*it, member_path(parent, name));
}

// Needed before with_member: find on a value that is not an object reports nothing found, so a
// number in place of a setup would pass as one with all members missing.
void require_object(const json& v, std::string_view path) {
  if (!v.is_object()) fail(path, "an object");
}

// Starts from a default CarSetup and overwrites only the members present, so an empty object
// yields a setup of zeros.
CarSetup read_setup(const json& v, std::string_view path) {
  require_object(v, path);
  CarSetup s;
  // The helper lambdas take the field by reference and write to it only after the value has passed
  // its check.
  auto u8 = [&](std::string_view name, std::uint8_t& out) {
    with_member(v, path, name, [&](const json& m, const std::string& p) { out = as_u8(m, p); });
  };
  auto f32 = [&](std::string_view name, float& out) {
    with_member(v, path, name, [&](const json& m, const std::string& p) { out = as_f32(m, p); });
  };
  u8("frontWing", s.frontWing);
  u8("rearWing", s.rearWing);
  u8("diffOnThrottle", s.diffOnThrottle);
  u8("diffOffThrottle", s.diffOffThrottle);
  f32("frontCamber", s.frontCamber);
  f32("rearCamber", s.rearCamber);
  f32("frontToe", s.frontToe);
  f32("rearToe", s.rearToe);
  u8("frontSuspension", s.frontSuspension);
  u8("rearSuspension", s.rearSuspension);
  u8("frontAntiRollBar", s.frontAntiRollBar);
  u8("rearAntiRollBar", s.rearAntiRollBar);
  u8("frontRideHeight", s.frontRideHeight);
  u8("rearRideHeight", s.rearRideHeight);
  u8("brakePressure", s.brakePressure);
  u8("brakeBias", s.brakeBias);
  u8("engineBraking", s.engineBraking);
  with_member(v, path, "tyrePressures",
              [&](const json& m, const std::string& p) { s.tyrePressures = as_f32_array<4>(m, p); });
  u8("ballast", s.ballast);
  f32("fuelLoad", s.fuelLoad);
  return s;
}

// For times where 0 and unknown differ: null gives no value, 0 gives a stored 0.
std::optional<std::uint32_t> as_opt_u32(const json& v, std::string_view path) {
  return as_optional<std::uint32_t>(v, [&](const json& m) { return as_u32(m, path); });
}

GhostCar read_ghost(const json& v, std::string_view path) {
  require_object(v, path);
  GhostCar g;
  with_member(v, path, "role", [&](const json& m, const std::string& p) {
    // Null leaves the role unset; without this early return as_string would reject it.
    if (m.is_null()) return;
    const std::string word = as_string(m, p);
    if (word == "pb_ghost") {
      g.role = GhostRole::PbGhost;
    } else if (word == "rival") {
      g.role = GhostRole::Rival;
    } else {
      // Unknown member names are ignored, but an unknown role word is an error, so a misspelt role
      // cannot pass as no role.
      fail(p, "\"pb_ghost\", \"rival\" or null");
    }
  });
  with_member(v, path, "name", [&](const json& m, const std::string& p) {
    g.name = as_optional<std::string>(m, [&](const json& x) { return as_string(x, p); });
  });
  with_member(v, path, "car", [&](const json& m, const std::string& p) {
    g.car = as_optional<std::string>(m, [&](const json& x) { return as_string(x, p); });
  });
  with_member(v, path, "lapTimeMs", [&](const json& m, const std::string& p) { g.lapTimeMs = as_opt_u32(m, p); });
  with_member(v, path, "sectorMs", [&](const json& m, const std::string& p) {
    // Checked before indexing, since exactly three slots are filled. Each entry may be null by
    // itself, so [31000,null,29500] leaves only the second sector absent.
    if (!m.is_array() || m.size() != 3) fail(p, "an array of 3 integers or nulls");
    for (std::size_t i = 0; i < 3; ++i) g.sectorMs[i] = as_opt_u32(m[i], member_path(p, std::to_string(i)));
  });
  with_member(v, path, "lapDistance", [&](const json& m, const std::string& p) { g.lapDistance = as_f32(m, p); });
  with_member(v, path, "currentLapMs", [&](const json& m, const std::string& p) { g.currentLapMs = as_u32(m, p); });
  with_member(v, path, "speedKph", [&](const json& m, const std::string& p) { g.speedKph = as_f32(m, p); });
  with_member(v, path, "throttle", [&](const json& m, const std::string& p) { g.throttle = as_f32(m, p); });
  with_member(v, path, "brake", [&](const json& m, const std::string& p) { g.brake = as_f32(m, p); });
  with_member(v, path, "steer", [&](const json& m, const std::string& p) { g.steer = as_f32(m, p); });
  with_member(v, path, "gear", [&](const json& m, const std::string& p) { g.gear = as_i8(m, p); });
  with_member(v, path, "rpm", [&](const json& m, const std::string& p) { g.rpm = as_f32(m, p); });
  with_member(v, path, "position", [&](const json& m, const std::string& p) { g.position = as_f32_array<3>(m, p); });
  return g;
}

// Sector times may be missing or null, but lapNumber, lapTimeMs and valid reject null. Left out,
// those three stay 0, 0 and false.
OfficialLap read_official_lap(const json& v, std::string_view path) {
  require_object(v, path);
  OfficialLap lap;
  with_member(v, path, "lapNumber", [&](const json& m, const std::string& p) { lap.lapNumber = as_u32(m, p); });
  with_member(v, path, "lapTimeMs", [&](const json& m, const std::string& p) { lap.lapTimeMs = as_u32(m, p); });
  with_member(v, path, "sector1Ms", [&](const json& m, const std::string& p) { lap.sector1Ms = as_opt_u32(m, p); });
  with_member(v, path, "sector2Ms", [&](const json& m, const std::string& p) { lap.sector2Ms = as_opt_u32(m, p); });
  with_member(v, path, "sector3Ms", [&](const json& m, const std::string& p) { lap.sector3Ms = as_opt_u32(m, p); });
  with_member(v, path, "valid", [&](const json& m, const std::string& p) { lap.valid = as_bool(m, p); });
  return lap;
}

TelemetryFrame read_frame(const json& v) {
  if (!v.is_object()) throw ReadError("a frame must be a JSON object");
  TelemetryFrame f;
  // Looked up directly because with_member would silently skip a missing member, and the frame
  // would then keep the default F1_24.
  const auto game = v.find("game");
  if (game == v.end()) throw ReadError("member 'game' is missing");
  const auto id = game_id_from_word(as_string(*game, "game"));
  // This list is written by hand, while game_id_from_word follows kAllGameIds. A new game must be
  // added here too, or the message will be out of date.
  if (!id) fail("game", "one of f1_24, f1_25, forza_horizon, forza_motorsport, acc");
  f.game = *id;

  const std::string_view root;
  // Binds a root member name to a frame field. Unlike opt_text below, it rejects null, so
  // sessionUid must be a string when present.
  auto text = [&](std::string_view name, std::string& out) {
    with_member(v, root, name, [&](const json& m, const std::string& p) { out = as_string(m, p); });
  };
  auto opt_text = [&](std::string_view name, std::optional<std::string>& out) {
    with_member(v, root, name, [&](const json& m, const std::string& p) {
      out = as_optional<std::string>(m, [&](const json& x) { return as_string(x, p); });
    });
  };
  auto f32 = [&](std::string_view name, float& out) {
    with_member(v, root, name, [&](const json& m, const std::string& p) { out = as_f32(m, p); });
  };
  auto opt_f32 = [&](std::string_view name, std::optional<float>& out) {
    with_member(v, root, name, [&](const json& m, const std::string& p) {
      out = as_optional<float>(m, [&](const json& x) { return as_f32(x, p); });
    });
  };
  auto u32 = [&](std::string_view name, std::uint32_t& out) {
    with_member(v, root, name, [&](const json& m, const std::string& p) { out = as_u32(m, p); });
  };
  auto boolean = [&](std::string_view name, bool& out) {
    with_member(v, root, name, [&](const json& m, const std::string& p) { out = as_bool(m, p); });
  };
  // Null in place of the array means no reading at all; null inside it means NaN for that wheel
  // only.
  auto opt_quad = [&](std::string_view name, std::optional<std::array<float, 4>>& out) {
    with_member(v, root, name, [&](const json& m, const std::string& p) {
      out = as_optional<std::array<float, 4>>(m, [&](const json& x) { return as_f32_array<4>(x, p); });
    });
  };

  text("sessionUid", f.sessionUid);
  opt_text("track", f.track);
  opt_text("car", f.car);
  opt_text("sessionType", f.sessionType);
  f32("speedKph", f.speedKph);
  f32("rpm", f.rpm);
  f32("maxRpm", f.maxRpm);
  with_member(v, root, "gear", [&](const json& m, const std::string& p) { f.gear = as_i8(m, p); });
  f32("throttle", f.throttle);
  f32("brake", f.brake);
  f32("clutch", f.clutch);
  f32("steer", f.steer);
  boolean("drs", f.drs);
  u32("lapNumber", f.lapNumber);
  f32("lapDistance", f.lapDistance);
  u32("currentLapMs", f.currentLapMs);
  u32("lastLapMs", f.lastLapMs);
  u32("bestLapMs", f.bestLapMs);
  with_member(v, root, "sector", [&](const json& m, const std::string& p) { f.sector = as_u8(m, p); });
  u32("sector1Ms", f.sector1Ms);
  u32("sector2Ms", f.sector2Ms);
  boolean("lapInvalid", f.lapInvalid);
  with_member(v, root, "racePosition", [&](const json& m, const std::string& p) { f.racePosition = as_u8(m, p); });
  with_member(v, root, "position", [&](const json& m, const std::string& p) { f.position = as_f32_array<3>(m, p); });
  f32("gLat", f.gLat);
  f32("gLong", f.gLong);
  with_member(v, root, "tyreTemps", [&](const json& m, const std::string& p) { f.tyreTemps = as_f32_array<4>(m, p); });
  opt_quad("brakeTemps", f.brakeTemps);
  opt_quad("tyreWear", f.tyreWear);
  opt_text("tyreCompound", f.tyreCompound);
  with_member(v, root, "tyreAgeLaps", [&](const json& m, const std::string& p) {
    f.tyreAgeLaps = as_optional<std::uint8_t>(m, [&](const json& x) { return as_u8(x, p); });
  });
  opt_f32("fuel", f.fuel);
  // Null means no setup, while an empty object gives a setup that is present with default values.
  with_member(v, root, "setup", [&](const json& m, const std::string& p) {
    f.setup = as_optional<CarSetup>(m, [&](const json& x) { return read_setup(x, p); });
  });
  opt_f32("trackLengthM", f.trackLengthM);
  with_member(v, root, "lapKind", [&](const json& m, const std::string& p) {
    if (m.is_null()) return;
    const std::string kind = as_string(m, p);
    // The word is stored as text, so this check is what keeps lapKind within the known set. A new
    // kind has to be added to both the condition and the message.
    if (kind != "flying" && kind != "out" && kind != "in" && kind != "pit" && kind != "sc") {
      fail(p, "one of flying, out, in, pit, sc, or null");
    }
    f.lapKind = kind;
  });
  with_member(v, root, "ghosts", [&](const json& m, const std::string& p) {
    if (!m.is_array()) fail(p, "an array");
    // Ghosts keep their array order, and the index goes into the path, so an error in the third
    // names "ghosts.2".
    for (std::size_t i = 0; i < m.size(); ++i) f.ghosts.push_back(read_ghost(m[i], member_path(p, std::to_string(i))));
  });
  // Both names fill the same field in this order, so gameTimeMs wins when both are present. Even
  // its null does: 5000 followed by null ends as absent.
  for (std::string_view name : {"gameClockMs", "gameTimeMs"}) {
    with_member(v, root, name, [&](const json& m, const std::string& p) { f.gameClockMs = as_opt_u32(m, p); });
  }
  // Laps are appended in the order given; they are neither sorted nor checked for repeated lap
  // numbers.
  with_member(v, root, "officialLaps", [&](const json& m, const std::string& p) {
    if (!m.is_array()) fail(p, "an array");
    for (std::size_t i = 0; i < m.size(); ++i) {
      f.officialLaps.push_back(read_official_lap(m[i], member_path(p, std::to_string(i))));
    }
  });
  return f;
}

}  // namespace

Result<TelemetryFrame> read_frame_json(std::string_view text) {
  json v;
  // Parsing has its own try block so that only syntax errors get the "not valid JSON" prefix; a
  // well-formed text with a bad member reports that member instead.
  try {
    v = json::parse(text);
  } catch (const json::exception& e) {
    return Error{std::string("not valid JSON: ") + e.what()};
  }
  try {
    return read_frame(v);
  } catch (const ReadError& e) {
    // ReadError and json::exception are unrelated types, so each needs its own handler. Other
    // exceptions, such as std::bad_alloc, pass through to the caller.
    return Error{e.what()};
  } catch (const json::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace velomark
