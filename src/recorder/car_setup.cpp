/*
 * Reads a stored setup text into a CarSetup and compares two setups. read_car_setup lists each
 * member with its JSON name, kind and address, and the shared record reader fills the struct
 * through those addresses. car_setup_from_json drops the error text for callers that only need to
 * know whether it worked. car_setup_equals does not use that table, so a new member has to be
 * added in both places.
 */
#include "recorder/car_setup.h"

#include "common/json_record_reader.h"

namespace velomark {

Result<CarSetup> read_car_setup(std::string_view json) {
  CarSetup s;
  using detail::FieldKind;
  // The order of the rows counts as well as the names: the array form carries no names, so its
  // values are matched by position. Each kind has to fit the type of the member its row points to.
  const detail::FieldSpec fields[20] = {
      {"frontWing", FieldKind::U8, &s.frontWing},
      {"rearWing", FieldKind::U8, &s.rearWing},
      {"diffOnThrottle", FieldKind::U8, &s.diffOnThrottle},
      {"diffOffThrottle", FieldKind::U8, &s.diffOffThrottle},
      {"frontCamber", FieldKind::F32, &s.frontCamber},
      {"rearCamber", FieldKind::F32, &s.rearCamber},
      {"frontToe", FieldKind::F32, &s.frontToe},
      {"rearToe", FieldKind::F32, &s.rearToe},
      {"frontSuspension", FieldKind::U8, &s.frontSuspension},
      {"rearSuspension", FieldKind::U8, &s.rearSuspension},
      {"frontAntiRollBar", FieldKind::U8, &s.frontAntiRollBar},
      {"rearAntiRollBar", FieldKind::U8, &s.rearAntiRollBar},
      {"frontRideHeight", FieldKind::U8, &s.frontRideHeight},
      {"rearRideHeight", FieldKind::U8, &s.rearRideHeight},
      {"brakePressure", FieldKind::U8, &s.brakePressure},
      {"brakeBias", FieldKind::U8, &s.brakeBias},
      {"engineBraking", FieldKind::U8, &s.engineBraking},
      {"tyrePressures", FieldKind::F32Quad, &s.tyrePressures},
      {"ballast", FieldKind::U8, &s.ballast},
      {"fuelLoad", FieldKind::F32, &s.fuelLoad},
  };
  // Whatever the reader had already stored in s is dropped here, so a caller never gets a
  // half-filled setup.
  if (!detail::read_json_record(json, fields)) return Error{"not a car setup"};
  return s;
}

std::optional<CarSetup> car_setup_from_json(std::string_view json) {
  auto read = read_car_setup(json);
  if (!read) return std::nullopt;
  return *read;
}

// The floats are compared without a tolerance, so a camber that differs in its last bit makes two
// setups differ.
bool car_setup_equals(const CarSetup& a, const CarSetup& b) noexcept {
  // Built-in float == gives exactly the rule: NaN unequal to everything, 0.0 == -0.0.
  return a.frontWing == b.frontWing && a.rearWing == b.rearWing && a.diffOnThrottle == b.diffOnThrottle &&
         a.diffOffThrottle == b.diffOffThrottle && a.frontCamber == b.frontCamber && a.rearCamber == b.rearCamber &&
         a.frontToe == b.frontToe && a.rearToe == b.rearToe && a.frontSuspension == b.frontSuspension &&
         a.rearSuspension == b.rearSuspension && a.frontAntiRollBar == b.frontAntiRollBar &&
         a.rearAntiRollBar == b.rearAntiRollBar && a.frontRideHeight == b.frontRideHeight &&
         a.rearRideHeight == b.rearRideHeight && a.brakePressure == b.brakePressure && a.brakeBias == b.brakeBias &&
         a.engineBraking == b.engineBraking && a.tyrePressures[0] == b.tyrePressures[0] &&
         a.tyrePressures[1] == b.tyrePressures[1] && a.tyrePressures[2] == b.tyrePressures[2] &&
         a.tyrePressures[3] == b.tyrePressures[3] && a.ballast == b.ballast && a.fuelLoad == b.fuelLoad;
}

}  // namespace velomark
