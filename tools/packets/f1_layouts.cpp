/*
 * Serialises plain structs into packets whose layout depends on the header's format. A builder
 * creates a ByteWriter, writes the 29-byte header, appends the body in wire order and hands the
 * buffer over with take(). Lists of cars pass through fit_cars first, so the body has the car
 * count of the format whatever the caller supplied. The order of the chained calls is the layout
 * itself: moving, adding or dropping one shifts the bytes after it. No state is kept between
 * calls.
 */
#include "packets/f1_layouts.h"

#include <cmath>

namespace velomark::f1_packets {

namespace {

// Copies `cars` into a vector of exactly car_count entries (missing ones default).
template <class T>
std::vector<T> fit_cars(std::span<const T> cars, std::uint16_t format) {
  // The minimum keeps the end iterator inside the span when fewer cars are given, and drops the
  // surplus when more are: 30 cars at format 2026 leave 24.
  std::vector<T> out(cars.begin(),
                     cars.begin() + static_cast<std::ptrdiff_t>(std::min(cars.size(), car_count(format))));
  // Added entries carry the struct's member defaults, which are not always zero. With 3 cars at
  // format 2024, the other 19 lap data entries still have driverStatus 4 and resultStatus 2.
  out.resize(car_count(format));
  return out;
}

}  // namespace

// Must run on an empty writer, because the body is expected to start at byte 29. The id comes from
// the argument and h.packetId is ignored, so one Header can be reused for packets of different
// kinds. The game year is the format's last two digits: 2025 gives 25.
void write_header(ByteWriter& w, const Header& h, std::uint8_t packet_id) {
  w.u16(h.format)
      .u8(static_cast<std::uint8_t>(h.format % 100))  // game year
      .u8(h.majorVersion)
      .u8(h.minorVersion)
      .u8(h.packetVersion)
      .u8(packet_id)
      .u64(h.sessionUid)
      .f32(h.sessionTime)
      .u32(h.frameIdentifier)
      .u32(h.overallFrameIdentifier)
      .u8(h.playerCarIndex)
      .u8(h.secondaryPlayerCarIndex);
}

// An entry takes 60 bytes below format 2026 and 54 from then on, since three floats shrink to
// three 16-bit values. The packet is thus 29 + 22 * 60 = 1349 or 29 + 24 * 54 = 1325 bytes; the
// reserve uses the larger entry.
std::vector<std::uint8_t> motion_packet(const Header& h, std::span<const MotionCar> cars) {
  const bool wide = is_wide(h.format);
  ByteWriter w(kHeaderSize + car_count(h.format) * 60);
  write_header(w, h, kMotion);
  for (const MotionCar& c : fit_cars(cars, h.format)) {
    for (float v : c.worldPosition) w.f32(v);
    for (float v : c.worldVelocity) w.f32(v);
    for (auto v : c.worldForwardDir) w.i16(v);
    for (auto v : c.worldRightDir) w.i16(v);
    if (wide) {
      // From 2026 the g-forces travel as thousandths of g in 16 bits.
      const auto milli = [](float g) {
        // Rounds, then clamps before narrowing so that a large force saturates instead of
        // wrapping: 1.5 g becomes 1500, while 40 g would be 40000 and becomes 32767.
        return static_cast<std::int16_t>(std::clamp(std::lround(g * 1000.0f), -32768L, 32767L));
      };
      w.i16(milli(c.gForceLateral)).i16(milli(c.gForceLongitudinal)).i16(milli(c.gForceVertical));
    } else {
      w.f32(c.gForceLateral).f32(c.gForceLongitudinal).f32(c.gForceVertical);
    }
    w.f32(c.yaw).f32(c.pitch).f32(c.roll);
  }
  return w.take();
}

// The size parameter lets a caller ask for a packet shorter or longer than the regular one; the
// fields are written the same way either way.
std::vector<std::uint8_t> session_packet(const Header& h, const SessionInfo& s, std::size_t size) {
  ByteWriter w(kSessionPacketSize);
  write_header(w, h, kSession);
  w.u8(s.weather)
      .i8(s.trackTemperature)
      .i8(s.airTemperature)
      .u8(s.totalLaps)
      .u16(s.trackLength)
      .u8(s.sessionType)
      .i8(s.trackId)
      .u8(s.formula)
      .u16(s.sessionTimeLeft)
      .u16(s.sessionDuration)
      .u8(s.pitSpeedLimit)
      .u8(0)    // gamePaused
      .u8(0)    // isSpectating
      .u8(255)  // spectatorCarIndex
      .u8(0)    // sliProNativeSupport
      .u8(0);   // numMarshalZones; the rest of the session block stays zero
  // Header and fields end at byte 48, and the padding supplies the rest. A smaller size then cuts
  // from the end, and a larger one adds more zeros.
  w.resize(kSessionPacketSize).resize(size);
  return w.take();
}

// Entries are 57 bytes in both car counts, so the two time-trial indexes sit right behind the last
// car: at byte 1283 with 22 cars and at 1397 with 24. They are appended once for the packet, not
// per car.
std::vector<std::uint8_t> lap_data_packet(const Header& h, std::span<const LapDataCar> cars,
                                          std::uint8_t time_trial_pb_car_idx, std::uint8_t time_trial_rival_car_idx) {
  ByteWriter w(kHeaderSize + car_count(h.format) * 57 + 2);
  write_header(w, h, kLapData);
  for (const LapDataCar& c : fit_cars(cars, h.format)) {
    w.u32(c.lastLapTimeInMS)
        .u32(c.currentLapTimeInMS)
        .u16(c.sector1TimeMSPart)
        .u8(c.sector1TimeMinutesPart)
        .u16(c.sector2TimeMSPart)
        .u8(c.sector2TimeMinutesPart)
        .u16(c.deltaToCarInFrontMSPart)
        .u8(c.deltaToCarInFrontMinutesPart)
        .u16(c.deltaToRaceLeaderMSPart)
        .u8(c.deltaToRaceLeaderMinutesPart)
        .f32(c.lapDistance)
        .f32(c.totalDistance)
        .f32(c.safetyCarDelta)
        .u8(c.carPosition)
        .u8(c.currentLapNum)
        .u8(c.pitStatus)
        .u8(c.numPitStops)
        .u8(c.sector)
        .u8(c.currentLapInvalid)
        .u8(c.penalties)
        .u8(c.totalWarnings)
        .u8(c.cornerCuttingWarnings)
        .u8(c.numUnservedDriveThroughPens)
        .u8(c.numUnservedStopGoPens)
        .u8(c.gridPosition)
        .u8(c.driverStatus)
        .u8(c.resultStatus)
        .u8(c.pitLaneTimerActive)
        .u16(c.pitLaneTimeInLaneInMS)
        .u16(c.pitStopTimerInMS)
        .u8(c.pitStopShouldServePen)
        .f32(c.speedTrapFastestSpeed)
        .u8(c.speedTrapFastestLap);
  }
  w.u8(time_trial_pb_car_idx).u8(time_trial_rival_car_idx);
  return w.take();
}

// The code always fills four bytes: a longer one is cut and a shorter one zero-padded, so the
// details start at byte 33 in either case.
std::vector<std::uint8_t> event_packet(const Header& h, std::string_view code, std::span<const std::uint8_t> details) {
  ByteWriter w(kEventPacketSize);
  write_header(w, h, kEvent);
  w.text(code, 4);
  // The cut to 12 bytes keeps first() within the span and the packet within 29 + 4 + 12 = 45
  // bytes.
  w.bytes(details.first(std::min<std::size_t>(details.size(), 12)));
  // Fills up the detail area when fewer than 12 bytes were given.
  w.resize(kEventPacketSize);
  return w.take();
}

// The two values become detail bytes 33 and 34 of the packet; event_packet zeroes the remaining
// ten.
std::vector<std::uint8_t> safety_car_event(const Header& h, std::uint8_t safety_car_type, std::uint8_t event_type) {
  const std::array<std::uint8_t, 2> details{safety_car_type, event_type};
  return event_packet(h, "SCAR", details);
}

// The active count is written as given and is not compared with the number of cars, so a caller
// can announce 20 cars while the body still holds 22 or 24 entries.
std::vector<std::uint8_t> participants_packet(const Header& h, std::span<const ParticipantCar> cars,
                                              std::uint8_t num_active_cars) {
  const bool wide = is_wide(h.format);
  ByteWriter w(kHeaderSize + 1 + car_count(h.format) * 60);
  write_header(w, h, kParticipants);
  w.u8(num_active_cars);
  for (const ParticipantCar& c : fit_cars(cars, h.format)) {
    // The three branches differ in entry size, name length and field order, so a new field has to
    // be placed in each one. The narrow branches keep the low byte of teamId: 300 would be sent as
    // 44. Formats other than 2024 that are below 2026 take the 57-byte branch.
    if (h.format == 2024) {
      // 60-byte entry, 48-byte name.
      w.u8(c.aiControlled)
          .u8(c.driverId)
          .u8(c.networkId)
          .u8(static_cast<std::uint8_t>(c.teamId))
          .u8(c.myTeam)
          .u8(c.raceNumber)
          .u8(c.nationality)
          .text(c.name, 48)
          .u8(c.yourTelemetry)
          .u8(c.showOnlineNames)
          .u16(c.techLevel)
          .u8(c.platform);
    } else if (!wide) {
      // 57-byte entry, 32-byte name, livery colours.
      w.u8(c.aiControlled)
          .u8(c.driverId)
          .u8(c.networkId)
          .u8(static_cast<std::uint8_t>(c.teamId))
          .u8(c.myTeam)
          .u8(c.raceNumber)
          .u8(c.nationality)
          .text(c.name, 32)
          .u8(c.yourTelemetry)
          .u8(c.showOnlineNames)
          .u16(c.techLevel)
          .u8(c.platform)
          .u8(0)
          .zeros(12);
    } else {
      // 59-byte entry: 16-bit driver id and team id, name at +10.
      w.u8(c.aiControlled)
          .u16(c.driverId)
          .u8(c.networkId)
          .u8(c.myTeam)
          .u16(c.teamId)
          .u8(c.raceNumber)
          .u8(c.nationality)
          .u8(c.platform)
          .text(c.name, 32)
          .u8(c.yourTelemetry)
          .u8(c.showOnlineNames)
          .u16(c.techLevel)
          .u8(0)
          .zeros(12);
    }
  }
  return w.take();
}

// Every field gets a nonzero value, which tells this entry apart from the all-zero defaults that
// fill up a car list. Front and rear values differ as well, so a swapped pair shows.
SetupCar example_setup() {
  SetupCar s;
  s.frontWing = 24;
  s.rearWing = 18;
  s.onThrottle = 60;
  s.offThrottle = 52;
  s.frontCamber = -3.5f;
  s.rearCamber = -2.0f;
  s.frontToe = 0.05f;
  s.rearToe = 0.2f;
  s.frontSuspension = 30;
  s.rearSuspension = 8;
  s.frontAntiRollBar = 10;
  s.rearAntiRollBar = 5;
  s.frontSuspensionHeight = 22;
  s.rearSuspensionHeight = 50;
  s.brakePressure = 100;
  s.brakeBias = 56;
  s.engineBraking = 50;
  s.rearLeftTyrePressure = 21.5f;
  s.rearRightTyrePressure = 21.5f;
  s.frontLeftTyrePressure = 23.0f;
  s.frontRightTyrePressure = 23.0f;
  s.ballast = 6;
  s.fuelLoad = 15.0f;
  return s;
}

// Entries are 50 bytes with no alignment gaps, although floats follow single bytes. The next front
// wing value comes once, after the last car: at byte 1129 with 22 cars.
std::vector<std::uint8_t> car_setups_packet(const Header& h, std::span<const SetupCar> cars,
                                            float next_front_wing_value) {
  ByteWriter w(kHeaderSize + car_count(h.format) * 50 + 4);
  write_header(w, h, kCarSetups);
  for (const SetupCar& c : fit_cars(cars, h.format)) {
    w.u8(c.frontWing)
        .u8(c.rearWing)
        .u8(c.onThrottle)
        .u8(c.offThrottle)
        .f32(c.frontCamber)
        .f32(c.rearCamber)
        .f32(c.frontToe)
        .f32(c.rearToe)
        .u8(c.frontSuspension)
        .u8(c.rearSuspension)
        .u8(c.frontAntiRollBar)
        .u8(c.rearAntiRollBar)
        .u8(c.frontSuspensionHeight)
        .u8(c.rearSuspensionHeight)
        .u8(c.brakePressure)
        .u8(c.brakeBias)
        .u8(c.engineBraking)
        .f32(c.rearLeftTyrePressure)
        .f32(c.rearRightTyrePressure)
        .f32(c.frontLeftTyrePressure)
        .f32(c.frontRightTyrePressure)
        .u8(c.ballast)
        .f32(c.fuelLoad);
  }
  w.f32(next_front_wing_value);
  return w.take();
}

// Each entry is 60 bytes, and the per-wheel arrays go out in index order, so callers must fill
// them in the wheel order noted at the fields. Three bytes for the packet as a whole follow the
// cars.
std::vector<std::uint8_t> car_telemetry_packet(const Header& h, std::span<const TelemetryCar> cars,
                                               std::uint8_t mfd_panel_index) {
  ByteWriter w(kHeaderSize + car_count(h.format) * 60 + 3);
  write_header(w, h, kCarTelemetry);
  for (const TelemetryCar& c : fit_cars(cars, h.format)) {
    w.u16(c.speed)
        .f32(c.throttle)
        .f32(c.steer)
        .f32(c.brake)
        .u8(c.clutch)
        .i8(c.gear)
        .u16(c.engineRPM)
        .u8(c.drs)
        .u8(c.revLightsPercent)
        .u16(c.revLightsBitValue);
    for (auto v : c.brakesTemperature) w.u16(v);
    for (auto v : c.tyresSurfaceTemperature) w.u8(v);
    for (auto v : c.tyresInnerTemperature) w.u8(v);
    w.u16(c.engineTemperature);
    for (auto v : c.tyresPressure) w.f32(v);
    for (auto v : c.surfaceType) w.u8(v);
  }
  w.u8(mfd_panel_index).u8(255).i8(0);  // MFD panels, suggested gear
  return w.take();
}

// Entries are 55 bytes in every format and nothing follows the last car, so the packet is 1239
// bytes with 22 cars and 1349 with 24.
std::vector<std::uint8_t> car_status_packet(const Header& h, std::span<const StatusCar> cars) {
  ByteWriter w(kHeaderSize + car_count(h.format) * 55);
  write_header(w, h, kCarStatus);
  for (const StatusCar& c : fit_cars(cars, h.format)) {
    w.u8(c.tractionControl)
        .u8(c.antiLockBrakes)
        .u8(c.fuelMix)
        .u8(c.frontBrakeBias)
        .u8(c.pitLimiterStatus)
        .f32(c.fuelInTank)
        .f32(c.fuelCapacity)
        .f32(c.fuelRemainingLaps)
        .u16(c.maxRPM)
        .u16(c.idleRPM)
        .u8(c.maxGears)
        .u8(c.drsAllowed)
        .u16(c.drsActivationDistance)
        .u8(c.actualTyreCompound)
        .u8(c.visualTyreCompound)
        .u8(c.tyresAgeLaps)
        .i8(c.vehicleFiaFlags)
        .f32(c.enginePowerICE)
        .f32(c.enginePowerMGUK)
        .f32(c.ersStoreEnergy)
        .u8(c.ersDeployMode)
        .f32(c.ersHarvestedThisLapMGUK)
        .f32(c.ersHarvestedThisLapMGUH)
        .f32(c.ersDeployedThisLap)
        .u8(c.networkPaused);
  }
  return w.take();
}

std::vector<std::uint8_t> car_damage_packet(const Header& h, std::span<const DamageCar> cars) {
  ByteWriter w(kHeaderSize + car_count(h.format) * 46);
  write_header(w, h, kCarDamage);
  for (const DamageCar& c : fit_cars(cars, h.format)) {
    for (float v : c.tyresWear) w.f32(v);
    for (auto v : c.tyresDamage) w.u8(v);
    for (auto v : c.brakesDamage) w.u8(v);
    // Blisters sit in the middle of the entry. Without them the entry has 42 bytes and the other
    // values start at +24; with them it has 46 and those values start at +28.
    if (h.format >= 2025)
      for (auto v : c.tyreBlisters) w.u8(v);
    for (auto v : c.other) w.u8(v);
  }
  return w.take();
}

// The body has fixed room for 100 laps and 8 stints, whatever is passed in. Giving num_laps
// overrides the count byte without changing which laps are written, so the two may differ on
// purpose.
std::vector<std::uint8_t> session_history_packet(const Header& h, std::uint8_t car_idx,
                                                 std::span<const HistoryLap> laps, std::optional<std::uint8_t> num_laps,
                                                 std::span<const HistoryStint> stints) {
  ByteWriter w(kSessionHistoryPacketSize);
  write_header(w, h, kSessionHistory);
  // Lap number counted from 1; zero means that no lap with a time was found.
  std::uint8_t best = 0;
  for (std::size_t i = 0; i < laps.size() && i < 100; ++i) {
    // A zero time is skipped, as it would otherwise win. Times of 91000, 0 and 90000 give best =
    // 3. The strict comparison keeps the earlier lap on a tie, and testing best == 0 first avoids
    // indexing laps[-1].
    if (laps[i].lapTimeInMS != 0 && (best == 0 || laps[i].lapTimeInMS < laps[best - 1].lapTimeInMS)) {
      best = static_cast<std::uint8_t>(i + 1);
    }
  }
  // The counts are capped at the slots available, which also keeps them within a byte. The same
  // best lap number fills all four of the bytes that follow.
  w.u8(car_idx)
      .u8(num_laps.value_or(static_cast<std::uint8_t>(std::min<std::size_t>(laps.size(), 100))))
      .u8(static_cast<std::uint8_t>(std::min<std::size_t>(stints.size(), 8)))
      .u8(best)
      .u8(best)
      .u8(best)
      .u8(best);
  // The remainder is at most 59999 and so fits 16 bits; 83456 ms is written as 23456 and 1 minute.
  const auto sector = [&](std::uint32_t ms) {
    w.u16(static_cast<std::uint16_t>(ms % 60000)).u8(static_cast<std::uint8_t>(ms / 60000));
  };
  for (std::size_t i = 0; i < 100; ++i) {
    // Unused slots need the explicit zeros: a default HistoryLap has its valid flags set and would
    // look like a valid lap.
    const HistoryLap lap = i < laps.size() ? laps[i] : HistoryLap{0, 0, 0, 0, 0};
    w.u32(lap.lapTimeInMS);
    sector(lap.sector1Ms);
    sector(lap.sector2Ms);
    sector(lap.sector3Ms);
    w.u8(lap.lapValidBitFlags);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // Zeros are spelled out here too, since the default stint holds 255 and 16.
    const HistoryStint s = i < stints.size() ? stints[i] : HistoryStint{0, 0, 0};
    w.u8(s.endLap).u8(s.tyreActualCompound).u8(s.tyreVisualCompound);
  }
  return w.take();
}

std::vector<std::uint8_t> time_trial_packet(const Header& h, const TimeTrialSet& player_session_best,
                                            const TimeTrialSet& personal_best, const TimeTrialSet& rival) {
  const bool wide = is_wide(h.format);
  ByteWriter w(kHeaderSize + 3 * 25);
  write_header(w, h, kTimeTrial);
  // The order of this list is the order on the wire; the sets carry no tag that tells them apart.
  for (const TimeTrialSet* s : {&player_session_best, &personal_best, &rival}) {
    w.u8(s->carIdx);
    // The wider team id makes a set 25 bytes instead of 24, so the second set starts at byte 54
    // rather than 53 and the packet is 104 bytes instead of 101.
    if (wide) {
      w.u16(s->teamId);
    } else {
      w.u8(static_cast<std::uint8_t>(s->teamId));
    }
    w.u32(s->lapTimeInMS)
        .u32(s->sector1TimeInMS)
        .u32(s->sector2TimeInMS)
        .u32(s->sector3TimeInMS)
        .u8(s->tractionControl)
        .u8(s->gearboxAssist)
        .u8(s->antiLockBrakes)
        .u8(s->equalCarPerformance)
        .u8(s->customSetup)
        .u8(s->valid);
  }
  return w.take();
}

// The header is complete and carries the given id, so a reader can recognise the packet and its
// length while the body holds nothing but zeros. A body size of zero leaves a bare header.
std::vector<std::uint8_t> opaque_packet(const Header& h, std::uint8_t packet_id, std::size_t body_size) {
  ByteWriter w(kHeaderSize + body_size);
  write_header(w, h, packet_id);
  w.zeros(body_size);
  return w.take();
}

}  // namespace velomark::f1_packets
