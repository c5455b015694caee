/*
 * Writes frames, ghost cars and setups as JSON in one forward pass. serialize_frame hands its own
 * JsonWriter to the setup and ghost writers, so nested objects land in the same output; the string
 * overloads only wrap a buffer and forward. Absent optionals become explicit nulls, which keeps
 * the member set stable. Member names must match those in read_frame_json, which ignores unknown
 * names, so a mismatch would silently leave a field at its default.
 */
#include "telemetry/frame_json.h"

#include <span>

namespace velomark {
namespace {

// Callers inside an object write the key first, so both branches must produce exactly one value.
void opt_u32(JsonWriter& w, const std::optional<std::uint32_t>& v) { v ? w.uinteger(*v) : w.null(); }

// An absent array becomes a single null, not four nulls.
void opt_f32_array(JsonWriter& w, const std::optional<std::array<float, 4>>& v) {
  if (v) {
    w.f32_array(*v);
  } else {
    w.null();
  }
}

}  // namespace

void serialize_ghost_car(const GhostCar& g, JsonWriter& w) {
  w.begin_object();
  w.key("role");
  if (g.role) {
    w.string(ghost_role_word(*g.role));
  } else {
    w.null();
  }
  w.key("name").opt_string(g.name);
  w.key("car").opt_string(g.car);
  opt_u32(w.key("lapTimeMs"), g.lapTimeMs);
  w.key("sectorMs").begin_array();
  // Array elements have no key, so the writer is passed directly. A missing sector keeps its slot,
  // as in [31000,null,29500], because the position tells which sector a time belongs to.
  for (const auto& s : g.sectorMs) opt_u32(w, s);
  w.end_array();
  w.key("lapDistance").f32(g.lapDistance);
  w.key("currentLapMs").uinteger(g.currentLapMs);
  w.key("speedKph").f32(g.speedKph);
  w.key("throttle").f32(g.throttle);
  w.key("brake").f32(g.brake);
  w.key("steer").f32(g.steer);
  w.key("gear").integer(g.gear);
  w.key("rpm").f32(g.rpm);
  w.key("position").f32_array(g.position);
  w.end_object();
}

void serialize_car_setup(const CarSetup& s, JsonWriter& w) {
  w.begin_object();
  w.key("frontWing").uinteger(s.frontWing);
  w.key("rearWing").uinteger(s.rearWing);
  w.key("diffOnThrottle").uinteger(s.diffOnThrottle);
  w.key("diffOffThrottle").uinteger(s.diffOffThrottle);
  w.key("frontCamber").f32(s.frontCamber);
  w.key("rearCamber").f32(s.rearCamber);
  w.key("frontToe").f32(s.frontToe);
  w.key("rearToe").f32(s.rearToe);
  w.key("frontSuspension").uinteger(s.frontSuspension);
  w.key("rearSuspension").uinteger(s.rearSuspension);
  w.key("frontAntiRollBar").uinteger(s.frontAntiRollBar);
  w.key("rearAntiRollBar").uinteger(s.rearAntiRollBar);
  w.key("frontRideHeight").uinteger(s.frontRideHeight);
  w.key("rearRideHeight").uinteger(s.rearRideHeight);
  w.key("brakePressure").uinteger(s.brakePressure);
  w.key("brakeBias").uinteger(s.brakeBias);
  w.key("engineBraking").uinteger(s.engineBraking);
  w.key("tyrePressures").f32_array(s.tyrePressures);
  w.key("ballast").uinteger(s.ballast);
  w.key("fuelLoad").f32(s.fuelLoad);
  w.end_object();
}

// Opens its own writer, so this overload suits a standalone object. A setup nested in a frame goes
// through the JsonWriter overload instead.
void serialize_car_setup(const CarSetup& setup, std::string& out) {
  JsonWriter w(out);
  serialize_car_setup(setup, w);
}

std::string car_setup_to_json(const CarSetup& setup) {
  std::string out;
  serialize_car_setup(setup, out);
  return out;
}

void serialize_frame(const TelemetryFrame& f, JsonWriter& w) {
  w.begin_object();
  w.key("game").string(game_id_word(f.game));
  w.key("sessionUid").string(f.sessionUid);
  w.key("track").opt_string(f.track);
  w.key("car").opt_string(f.car);
  w.key("sessionType").opt_string(f.sessionType);
  w.key("speedKph").f32(f.speedKph);
  w.key("rpm").f32(f.rpm);
  w.key("maxRpm").f32(f.maxRpm);
  w.key("gear").integer(f.gear);
  w.key("throttle").f32(f.throttle);
  w.key("brake").f32(f.brake);
  w.key("clutch").f32(f.clutch);
  w.key("steer").f32(f.steer);
  w.key("drs").boolean(f.drs);
  w.key("lapNumber").uinteger(f.lapNumber);
  w.key("lapDistance").f32(f.lapDistance);
  w.key("currentLapMs").uinteger(f.currentLapMs);
  w.key("lastLapMs").uinteger(f.lastLapMs);
  w.key("bestLapMs").uinteger(f.bestLapMs);
  w.key("sector").uinteger(f.sector);
  w.key("sector1Ms").uinteger(f.sector1Ms);
  w.key("sector2Ms").uinteger(f.sector2Ms);
  w.key("lapInvalid").boolean(f.lapInvalid);
  w.key("racePosition").uinteger(f.racePosition);
  w.key("position").f32_array(f.position);
  w.key("gLat").f32(f.gLat);
  w.key("gLong").f32(f.gLong);
  w.key("tyreTemps").f32_array(f.tyreTemps);
  opt_f32_array(w.key("brakeTemps"), f.brakeTemps);
  opt_f32_array(w.key("tyreWear"), f.tyreWear);
  w.key("tyreCompound").opt_string(f.tyreCompound);
  w.key("tyreAgeLaps");
  // Tests presence, not value: tyres of age 0 are written as 0, and only an unknown age as null.
  if (f.tyreAgeLaps) {
    w.uinteger(*f.tyreAgeLaps);
  } else {
    w.null();
  }
  w.key("fuel").opt_f32(f.fuel);
  w.key("setup");
  if (f.setup) {
    serialize_car_setup(*f.setup, w);
  } else {
    w.null();
  }
  w.key("trackLengthM").opt_f32(f.trackLengthM);
  w.key("lapKind").opt_string(f.lapKind);
  // The reader leaves the list empty when the member is missing, so omitting it loses nothing on a
  // round trip.
  if (!f.ghosts.empty()) {
    w.key("ghosts").begin_array();
    for (const auto& g : f.ghosts) serialize_ghost_car(g, w);
    w.end_array();
  }
  w.end_object();
}

void serialize_frame(const TelemetryFrame& frame, std::string& out) {
  JsonWriter w(out);
  serialize_frame(frame, w);
}

std::string frame_to_json(const TelemetryFrame& frame) {
  std::string out;
  // Reserves room up front to spare repeated growth; it is not a limit, and longer frames still
  // fit.
  out.reserve(1024);
  serialize_frame(frame, out);
  return out;
}

}  // namespace velomark
