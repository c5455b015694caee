/*
 * Appends little-endian fields to a growing buffer and hands back finished datagrams. The per-car
 * builders share one pattern: header, one entry for each grid slot, then trailing fields; the wire
 * order comes from the write chains, not from the struct layouts. On top of them, generate steps
 * through time, works out a CarMoment for each car, copies it into per-car arrays that live across
 * ticks, and passes each packet to a callback. That callback can send through UdpSender, record
 * through CaptureWriter for CaptureReader to read back, or collect as generate_all does.
 */
#pragma once
// Builds the UDP packets of EA SPORTS F1 24 / F1 25 byte by byte from plain
// values, following the game's published packet structures field by field
// (formats 2024 and 2025; from 2026 on: 24 cars, 16-bit g-forces and team ids,
// wider time-trial data sets). Header-only so that tests, benchmarks and the
// f1_packets tool share it. Also drives whole laps: a SessionPlan becomes the
// stream of packets the game would send at a chosen rate.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velomark::f1_packets {

// ---------------------------------------------------------------- bytes

class ByteWriter {
public:
    // Only preallocates. The packet length comes from what is appended, so a reserve that is off
    // costs a reallocation or some spare memory, not wrong bytes.
    explicit ByteWriter(std::size_t reserve = 0) { buf_.reserve(reserve); }

    // Returns the writer, as the other append methods do, so a chain of calls reads in wire order.
    ByteWriter& u8(std::uint8_t v) { buf_.push_back(v); return *this; }
    ByteWriter& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
    ByteWriter& u16(std::uint16_t v) { return le(v, 2); }
    // Goes through the unsigned type to keep the two's-complement bits: -2 becomes 0xFFFE and is
    // written as FE FF.
    ByteWriter& i16(std::int16_t v) { return le(static_cast<std::uint16_t>(v), 2); }
    ByteWriter& u32(std::uint32_t v) { return le(v, 4); }
    ByteWriter& u64(std::uint64_t v) { return le(v, 8); }
    // Takes the bit pattern as an integer and lets u32 order the bytes: 1.0f is 0x3F800000 and is
    // written as 00 00 80 3F.
    ByteWriter& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    ByteWriter& zeros(std::size_t n) { buf_.insert(buf_.end(), n, 0); return *this; }
    // A fixed-size text field: the bytes of `text` cut to `size`, zero-padded.
    ByteWriter& text(std::string_view text, std::size_t size) {
        // Counts bytes, not characters, so a UTF-8 name can be cut inside a character. A text of
        // `size` bytes or more fills the field and leaves no zero terminator.
        const std::size_t n = std::min(text.size(), size);
        buf_.insert(buf_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        return zeros(size - n);
    }
    ByteWriter& bytes(std::span<const std::uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); return *this; }
    // Pads with zeros (or cuts) to exactly n bytes.
    ByteWriter& resize(std::size_t n) { buf_.resize(n, 0); return *this; }

    std::size_t size() const { return buf_.size(); }
    // Hands out the live buffer, so a caller can patch bytes that are already written.
    std::vector<std::uint8_t>& data() { return buf_; }
    // Moves the buffer out, which ends the writer's use; the builders call it as their last step.
    std::vector<std::uint8_t> take() { return std::move(buf_); }

private:
    ByteWriter& le(std::uint64_t v, int n) {
        // Lowest byte first by shifting, which keeps the host's byte order out of it: le(0x1234,
        // 2) appends 34, then 12.
        for (int i = 0; i < n; ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<std::uint8_t> buf_;
};

// ---------------------------------------------------------------- ids

enum PacketId : std::uint8_t {
    // These numbers go straight into the header's packet id byte, so they belong to the wire
    // format and must not be renumbered.
    kMotion = 0,
    kSession = 1,
    kLapData = 2,
    kEvent = 3,
    kParticipants = 4,
    kCarSetups = 5,
    kCarTelemetry = 6,
    kCarStatus = 7,
    kFinalClassification = 8,
    kLobbyInfo = 9,
    kCarDamage = 10,
    kSessionHistory = 11,
    kTyreSets = 12,
    kMotionEx = 13,
    kTimeTrial = 14,
    kLapPositions = 15,
};

// The single switch for the 2026 layouts: 2025 answers false, 2026 true. Differences between 2024
// and 2025 are tested on the format number where they occur.
inline constexpr bool is_wide(std::uint16_t format) { return format >= 2026; }
// Sets how many entries the per-car packets hold, however many cars the caller supplies.
inline constexpr std::size_t car_count(std::uint16_t format) { return is_wide(format) ? 24 : 22; }

// ---------------------------------------------------------------- header

struct Header {
    std::uint16_t format = 2024;
    std::uint8_t majorVersion = 1;
    std::uint8_t minorVersion = 0;
    std::uint8_t packetVersion = 1;
    // write_header does not read this field; it writes its own packet_id argument. One Header can
    // therefore serve all the packets of a tick.
    std::uint8_t packetId = 0;
    std::uint64_t sessionUid = 0x0123456789ABCDEFull;
    float sessionTime = 0.0f;
    std::uint32_t frameIdentifier = 0;
    std::uint32_t overallFrameIdentifier = 0;
    std::uint8_t playerCarIndex = 0;
    std::uint8_t secondaryPlayerCarIndex = 255;
};

// 2 format + 5 single bytes up to the packet id + 8 session id + 4 time + 4 + 4 frame counters + 2
// car indexes = 29. Must change together with write_header.
inline constexpr std::size_t kHeaderSize = 29;

// Must be the first write into `w`, since the body offsets count from the end of the header. The
// year byte is derived from the format: 2024 % 100 = 24.
inline void write_header(ByteWriter& w, const Header& h, std::uint8_t packet_id) {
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

// Copies `cars` into a vector of exactly car_count entries (missing ones default).
template <class T>
std::vector<T> fit_cars(std::span<const T> cars, std::uint16_t format) {
    // The min keeps the copy inside both the input and the grid: 3 cars at format 2025 give 3
    // copies and 19 defaults, 30 cars are cut to 22. Defaults are not all zero; a missing
    // ParticipantCar, for instance, is AI controlled with network id 255.
    std::vector<T> out(cars.begin(), cars.begin() + static_cast<std::ptrdiff_t>(std::min(cars.size(), car_count(format))));
    out.resize(car_count(format));
    return out;
}

// ---------------------------------------------------------------- motion (0)

struct MotionCar {
    std::array<float, 3> worldPosition{};
    std::array<float, 3> worldVelocity{};
    // generate sets only the position and the g-forces of a MotionCar, so from there the
    // directions, the velocity and the angles go out as zero.
    std::array<std::int16_t, 3> worldForwardDir{};
    std::array<std::int16_t, 3> worldRightDir{};
    float gForceLateral = 0.0f;
    float gForceLongitudinal = 0.0f;
    float gForceVertical = 0.0f;
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
};

inline std::vector<std::uint8_t> motion_packet(const Header& h, std::span<const MotionCar> cars) {
    const bool wide = is_wide(h.format);
    // 60 bytes is the narrow entry: 24 for position and velocity, 12 for directions, 12 for
    // g-forces, 12 for angles. The wide entry needs 6 for the g-forces and so 54 in all, giving
    // packets of 29 + 22 * 60 = 1349 or 29 + 24 * 54 = 1325 bytes.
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
                // The clamp has to come before the narrowing cast. 1.5 g gives 1500; 40 g gives
                // 40000, which is held at 32767, where the cast alone would wrap it to -25536.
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

// ---------------------------------------------------------------- session (1)

struct SessionInfo {
    std::uint8_t weather = 0;
    std::int8_t trackTemperature = 30;
    std::int8_t airTemperature = 22;
    std::uint8_t totalLaps = 5;
    std::uint16_t trackLength = 5000;
    std::uint8_t sessionType = 15;
    std::int8_t trackId = 10;
    std::uint8_t formula = 0;
    std::uint16_t sessionTimeLeft = 3600;
    std::uint16_t sessionDuration = 3600;
    std::uint8_t pitSpeedLimit = 80;
};

inline constexpr std::size_t kSessionPacketSize = 753;

// `size` decides the final length, so a caller can ask for a truncated or an over-long packet:
// below 753 the end is cut off, above it zeros follow. The header and the named fields take the
// first 48 bytes.
inline std::vector<std::uint8_t> session_packet(const Header& h, const SessionInfo& s,
                                                std::size_t size = kSessionPacketSize) {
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
        .u8(0)     // gamePaused
        .u8(0)     // isSpectating
        .u8(255)   // spectatorCarIndex
        .u8(0)     // sliProNativeSupport
        .u8(0);    // numMarshalZones; the rest of the session block stays zero
    w.resize(kSessionPacketSize).resize(size);
    return w.take();
}

// ---------------------------------------------------------------- lap data (2)

struct LapDataCar {
    std::uint32_t lastLapTimeInMS = 0;
    std::uint32_t currentLapTimeInMS = 0;
    // A 16-bit millisecond field ends at 65535, so whole minutes travel in a byte of their own.
    // The two deltas below are split the same way.
    std::uint16_t sector1TimeMSPart = 0;
    std::uint8_t sector1TimeMinutesPart = 0;
    std::uint16_t sector2TimeMSPart = 0;
    std::uint8_t sector2TimeMinutesPart = 0;
    std::uint16_t deltaToCarInFrontMSPart = 0;
    std::uint8_t deltaToCarInFrontMinutesPart = 0;
    std::uint16_t deltaToRaceLeaderMSPart = 0;
    std::uint8_t deltaToRaceLeaderMinutesPart = 0;
    float lapDistance = 0.0f;
    float totalDistance = 0.0f;
    float safetyCarDelta = 0.0f;
    std::uint8_t carPosition = 0;
    std::uint8_t currentLapNum = 0;
    std::uint8_t pitStatus = 0;
    std::uint8_t numPitStops = 0;
    std::uint8_t sector = 0;
    std::uint8_t currentLapInvalid = 0;
    std::uint8_t penalties = 0;
    std::uint8_t totalWarnings = 0;
    std::uint8_t cornerCuttingWarnings = 0;
    std::uint8_t numUnservedDriveThroughPens = 0;
    std::uint8_t numUnservedStopGoPens = 0;
    std::uint8_t gridPosition = 0;
    std::uint8_t driverStatus = 4;  // 0 garage, 1 flying lap, 2 in lap, 3 out lap, 4 on track
    std::uint8_t resultStatus = 2;
    std::uint8_t pitLaneTimerActive = 0;
    std::uint16_t pitLaneTimeInLaneInMS = 0;
    std::uint16_t pitStopTimerInMS = 0;
    std::uint8_t pitStopShouldServePen = 0;
    float speedTrapFastestSpeed = 0.0f;
    std::uint8_t speedTrapFastestLap = 255;

    // Sets a sector time from whole milliseconds (minutes part + ms part).
    void set_sector1(std::uint32_t ms) {
        // 75250 ms becomes 1 minute and 15250 ms; the remainder stays below 60000 and so fits 16
        // bits. Zero sets both parts to zero, which generate uses for a sector not yet passed.
        sector1TimeMinutesPart = static_cast<std::uint8_t>(ms / 60000);
        sector1TimeMSPart = static_cast<std::uint16_t>(ms % 60000);
    }
    void set_sector2(std::uint32_t ms) {
        sector2TimeMinutesPart = static_cast<std::uint8_t>(ms / 60000);
        sector2TimeMSPart = static_cast<std::uint16_t>(ms % 60000);
    }
};

inline std::vector<std::uint8_t> lap_data_packet(const Header& h, std::span<const LapDataCar> cars,
                                                 std::uint8_t timeTrialPBCarIdx = 255,
                                                 std::uint8_t timeTrialRivalCarIdx = 255) {
    // Each car takes 57 bytes and the two time-trial indexes follow once at the end: 29 + 22 * 57
    // + 2 = 1285 bytes, or 1399 with 24 cars.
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
    // Sits after the last entry, so its offset depends on the car count. 255 is what generate
    // passes when the plan has no such ghost.
    w.u8(timeTrialPBCarIdx).u8(timeTrialRivalCarIdx);
    return w.take();
}

// ---------------------------------------------------------------- event (3)

inline constexpr std::size_t kEventPacketSize = 45;

// An event with its four-letter code and up to 12 detail bytes.
inline std::vector<std::uint8_t> event_packet(const Header& h, std::string_view code,
                                              std::span<const std::uint8_t> details = {}) {
    // 45 is 29 for the header, 4 for the code and 12 for the details.
    ByteWriter w(kEventPacketSize);
    write_header(w, h, kEvent);
    w.text(code, 4);
    // The min is needed because span::first with more elements than the span holds is undefined.
    // Details beyond 12 bytes are dropped.
    w.bytes(details.first(std::min<std::size_t>(details.size(), 12)));
    // Fills up short details, so that all events have the same length whatever their code.
    w.resize(kEventPacketSize);
    return w.take();
}

// "SCAR": safety car type (0 none, 1 full, 2 virtual, 3 formation lap) and
// event type (0 deployed, 1 returning, 2 returned, 3 resume race).
inline std::vector<std::uint8_t> safety_car_event(const Header& h, std::uint8_t safety_car_type,
                                                  std::uint8_t event_type) {
    // The span passed on refers to this local array; that works because event_packet copies the
    // bytes before it returns. Ten zero bytes follow the two given here.
    const std::array<std::uint8_t, 2> details{safety_car_type, event_type};
    return event_packet(h, "SCAR", details);
}

// ---------------------------------------------------------------- participants (4)

struct ParticipantCar {
    std::uint8_t aiControlled = 1;
    std::uint8_t driverId = 0;
    std::uint8_t networkId = 255;
    std::uint16_t teamId = 0;  // a byte below format 2026
    std::uint8_t myTeam = 0;
    std::uint8_t raceNumber = 0;
    std::uint8_t nationality = 0;
    std::string name;  // raw bytes, cut to the field size
    std::uint8_t yourTelemetry = 1;
    std::uint8_t showOnlineNames = 1;
    std::uint16_t techLevel = 0;
    std::uint8_t platform = 255;
};

// Writes one of three entry layouts, chosen by the format. The packet sizes are 30 + 22 * 60 =
// 1350 for 2024, 30 + 22 * 57 = 1284 for 2025 and 30 + 24 * 59 = 1446 from 2026 on.
inline std::vector<std::uint8_t> participants_packet(const Header& h, std::span<const ParticipantCar> cars,
                                                     std::uint8_t numActiveCars = 20) {
    const bool wide = is_wide(h.format);
    ByteWriter w(kHeaderSize + 1 + car_count(h.format) * 60);
    write_header(w, h, kParticipants);
    // Independent of the entries that follow: the packet carries a full grid of them even when
    // fewer cars are active, and the count is not compared with `cars`.
    w.u8(numActiveCars);
    for (const ParticipantCar& c : fit_cars(cars, h.format)) {
        // Only 2024 itself takes this branch; other formats below 2026 take the next one. In both,
        // the team id keeps just its low byte, so values above 255 need a wide format.
        if (h.format == 2024) {
            // 60-byte entry, 48-byte name.
            w.u8(c.aiControlled).u8(c.driverId).u8(c.networkId).u8(static_cast<std::uint8_t>(c.teamId))
                .u8(c.myTeam).u8(c.raceNumber).u8(c.nationality).text(c.name, 48)
                .u8(c.yourTelemetry).u8(c.showOnlineNames).u16(c.techLevel).u8(c.platform);
        } else if (!wide) {
            // 57-byte entry, 32-byte name, livery colours.
            w.u8(c.aiControlled).u8(c.driverId).u8(c.networkId).u8(static_cast<std::uint8_t>(c.teamId))
                .u8(c.myTeam).u8(c.raceNumber).u8(c.nationality).text(c.name, 32)
                .u8(c.yourTelemetry).u8(c.showOnlineNames).u16(c.techLevel).u8(c.platform)
                .u8(0).zeros(12);
        } else {
            // 59-byte entry: 16-bit driver id and team id, name at +10.
            w.u8(c.aiControlled).u16(c.driverId).u8(c.networkId).u8(c.myTeam).u16(c.teamId)
                .u8(c.raceNumber).u8(c.nationality).u8(c.platform).text(c.name, 32)
                .u8(c.yourTelemetry).u8(c.showOnlineNames).u16(c.techLevel).u8(0).zeros(12);
        }
    }
    return w.take();
}

// ---------------------------------------------------------------- car setups (5)

struct SetupCar {
    std::uint8_t frontWing = 0;
    std::uint8_t rearWing = 0;
    std::uint8_t onThrottle = 0;
    std::uint8_t offThrottle = 0;
    float frontCamber = 0.0f;
    float rearCamber = 0.0f;
    float frontToe = 0.0f;
    float rearToe = 0.0f;
    std::uint8_t frontSuspension = 0;
    std::uint8_t rearSuspension = 0;
    std::uint8_t frontAntiRollBar = 0;
    std::uint8_t rearAntiRollBar = 0;
    std::uint8_t frontSuspensionHeight = 0;
    std::uint8_t rearSuspensionHeight = 0;
    std::uint8_t brakePressure = 0;
    std::uint8_t brakeBias = 0;
    std::uint8_t engineBraking = 0;
    // Rear before front, the RL, RR, FL, FR order that the telemetry arrays use too. The fields
    // are named one by one here, so assign by name rather than by position.
    float rearLeftTyrePressure = 0.0f;
    float rearRightTyrePressure = 0.0f;
    float frontLeftTyrePressure = 0.0f;
    float frontRightTyrePressure = 0.0f;
    std::uint8_t ballast = 0;
    float fuelLoad = 0.0f;
};

// A typical dry setup.
inline SetupCar example_setup() {
    // Also the default setup of a SessionPlan, so changing a value here changes the streams
    // generated from plans that do not set their own.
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

inline std::vector<std::uint8_t> car_setups_packet(const Header& h, std::span<const SetupCar> cars,
                                                   float nextFrontWingValue = 0.0f) {
    // 50 bytes per car plus one float after the last: 29 + 22 * 50 + 4 = 1133 bytes, or 1233 with
    // 24 cars.
    ByteWriter w(kHeaderSize + car_count(h.format) * 50 + 4);
    write_header(w, h, kCarSetups);
    for (const SetupCar& c : fit_cars(cars, h.format)) {
        w.u8(c.frontWing).u8(c.rearWing).u8(c.onThrottle).u8(c.offThrottle)
            .f32(c.frontCamber).f32(c.rearCamber).f32(c.frontToe).f32(c.rearToe)
            .u8(c.frontSuspension).u8(c.rearSuspension).u8(c.frontAntiRollBar).u8(c.rearAntiRollBar)
            .u8(c.frontSuspensionHeight).u8(c.rearSuspensionHeight)
            .u8(c.brakePressure).u8(c.brakeBias).u8(c.engineBraking)
            .f32(c.rearLeftTyrePressure).f32(c.rearRightTyrePressure)
            .f32(c.frontLeftTyrePressure).f32(c.frontRightTyrePressure)
            .u8(c.ballast).f32(c.fuelLoad);
    }
    // Written once for the packet, not per car.
    w.f32(nextFrontWingValue);
    return w.take();
}

// ---------------------------------------------------------------- car telemetry (6)

struct TelemetryCar {
    std::uint16_t speed = 0;  // km/h
    float throttle = 0.0f;
    float steer = 0.0f;
    float brake = 0.0f;
    std::uint8_t clutch = 0;  // 0..100
    std::int8_t gear = 0;
    std::uint16_t engineRPM = 0;
    std::uint8_t drs = 0;
    std::uint8_t revLightsPercent = 0;
    std::uint16_t revLightsBitValue = 0;
    std::array<std::uint16_t, 4> brakesTemperature{};        // RL, RR, FL, FR
    std::array<std::uint8_t, 4> tyresSurfaceTemperature{};   // RL, RR, FL, FR
    std::array<std::uint8_t, 4> tyresInnerTemperature{};     // RL, RR, FL, FR
    std::uint16_t engineTemperature = 0;
    std::array<float, 4> tyresPressure{};                    // RL, RR, FL, FR
    std::array<std::uint8_t, 4> surfaceType{};
};

inline std::vector<std::uint8_t> car_telemetry_packet(const Header& h, std::span<const TelemetryCar> cars,
                                                      std::uint8_t mfdPanelIndex = 255) {
    // An entry is 22 bytes up to the rev lights, 8 + 4 + 4 for the wheel temperatures, 2 for the
    // engine, 16 for the pressures and 4 for the surfaces, 60 in all. Three single bytes close the
    // packet.
    ByteWriter w(kHeaderSize + car_count(h.format) * 60 + 3);
    write_header(w, h, kCarTelemetry);
    for (const TelemetryCar& c : fit_cars(cars, h.format)) {
        w.u16(c.speed).f32(c.throttle).f32(c.steer).f32(c.brake).u8(c.clutch).i8(c.gear).u16(c.engineRPM)
            .u8(c.drs).u8(c.revLightsPercent).u16(c.revLightsBitValue);
        // The loops write elements in index order, so the wheel order on the wire is exactly the
        // order the caller stored.
        for (auto v : c.brakesTemperature) w.u16(v);
        for (auto v : c.tyresSurfaceTemperature) w.u8(v);
        for (auto v : c.tyresInnerTemperature) w.u8(v);
        w.u16(c.engineTemperature);
        for (auto v : c.tyresPressure) w.f32(v);
        for (auto v : c.surfaceType) w.u8(v);
    }
    w.u8(mfdPanelIndex).u8(255).i8(0);  // MFD panels, suggested gear
    return w.take();
}

// ---------------------------------------------------------------- car status (7)

struct StatusCar {
    // generate updates only the player's StatusCar; the other slots go out with the defaults given
    // here.
    std::uint8_t tractionControl = 0;
    std::uint8_t antiLockBrakes = 0;
    std::uint8_t fuelMix = 1;
    std::uint8_t frontBrakeBias = 56;
    std::uint8_t pitLimiterStatus = 0;
    float fuelInTank = 0.0f;
    float fuelCapacity = 110.0f;
    float fuelRemainingLaps = 0.0f;
    std::uint16_t maxRPM = 0;
    std::uint16_t idleRPM = 4000;
    std::uint8_t maxGears = 8;
    std::uint8_t drsAllowed = 0;
    std::uint16_t drsActivationDistance = 0;
    std::uint8_t actualTyreCompound = 0;
    std::uint8_t visualTyreCompound = 0;
    std::uint8_t tyresAgeLaps = 0;
    std::int8_t vehicleFiaFlags = 0;
    float enginePowerICE = 0.0f;
    float enginePowerMGUK = 0.0f;
    float ersStoreEnergy = 0.0f;
    std::uint8_t ersDeployMode = 0;
    float ersHarvestedThisLapMGUK = 0.0f;
    float ersHarvestedThisLapMGUH = 0.0f;
    float ersDeployedThisLap = 0.0f;
    std::uint8_t networkPaused = 0;
};

inline std::vector<std::uint8_t> car_status_packet(const Header& h, std::span<const StatusCar> cars) {
    // 55 bytes per car with nothing after the last entry: 29 + 22 * 55 = 1239 bytes, or 1349 with
    // 24 cars.
    ByteWriter w(kHeaderSize + car_count(h.format) * 55);
    write_header(w, h, kCarStatus);
    for (const StatusCar& c : fit_cars(cars, h.format)) {
        w.u8(c.tractionControl).u8(c.antiLockBrakes).u8(c.fuelMix).u8(c.frontBrakeBias).u8(c.pitLimiterStatus)
            .f32(c.fuelInTank).f32(c.fuelCapacity).f32(c.fuelRemainingLaps)
            .u16(c.maxRPM).u16(c.idleRPM).u8(c.maxGears).u8(c.drsAllowed).u16(c.drsActivationDistance)
            .u8(c.actualTyreCompound).u8(c.visualTyreCompound).u8(c.tyresAgeLaps).i8(c.vehicleFiaFlags)
            .f32(c.enginePowerICE).f32(c.enginePowerMGUK).f32(c.ersStoreEnergy).u8(c.ersDeployMode)
            .f32(c.ersHarvestedThisLapMGUK).f32(c.ersHarvestedThisLapMGUH).f32(c.ersDeployedThisLap)
            .u8(c.networkPaused);
    }
    return w.take();
}

// ---------------------------------------------------------------- car damage (10)

struct DamageCar {
    std::array<float, 4> tyresWear{};  // RL, RR, FL, FR, percent
    std::array<std::uint8_t, 4> tyresDamage{};
    std::array<std::uint8_t, 4> brakesDamage{};
    std::array<std::uint8_t, 4> tyreBlisters{};  // from format 2025
    // Written as one raw block in index order; a caller that wants a given part damaged has to
    // know its index.
    std::array<std::uint8_t, 18> other{};        // wings, floor, engine wear, flags
};

inline std::vector<std::uint8_t> car_damage_packet(const Header& h, std::span<const DamageCar> cars) {
    // 46 counts the blisters, which 2024 lacks, so its entry is 42 bytes. Packets are 953 bytes
    // for 2024, 1041 for 2025 and 1133 from 2026 on.
    ByteWriter w(kHeaderSize + car_count(h.format) * 46);
    write_header(w, h, kCarDamage);
    for (const DamageCar& c : fit_cars(cars, h.format)) {
        for (float v : c.tyresWear) w.f32(v);
        for (auto v : c.tyresDamage) w.u8(v);
        for (auto v : c.brakesDamage) w.u8(v);
        // Tests for 2025 rather than is_wide, as this field arrived a format earlier than the wide
        // layouts. Without the test, everything after it would shift by four bytes for 2024.
        if (h.format >= 2025) for (auto v : c.tyreBlisters) w.u8(v);
        for (auto v : c.other) w.u8(v);
    }
    return w.take();
}

// ---------------------------------------------------------------- session history (11)

struct HistoryLap {
    std::uint32_t lapTimeInMS = 0;
    std::uint32_t sector1Ms = 0;  // written as ms part + minutes part
    std::uint32_t sector2Ms = 0;
    std::uint32_t sector3Ms = 0;
    // 0x0F marks the lap and its three sectors valid; generate writes 0 for an invalid lap, which
    // clears the sectors as well.
    std::uint8_t lapValidBitFlags = 0x0F;  // bit 0 lap, bits 1-3 sectors
};

struct HistoryStint {
    std::uint8_t endLap = 255;
    std::uint8_t tyreActualCompound = 16;
    std::uint8_t tyreVisualCompound = 16;
};

// 29 header + 7 counts and indexes + 100 laps * 14 + 8 stints * 3 = 1460.
inline constexpr std::size_t kSessionHistoryPacketSize = 1460;

// `numLaps` defaults to the number of laps given (capped at 100 entries written).
inline std::vector<std::uint8_t> session_history_packet(const Header& h, std::uint8_t carIdx,
                                                        std::span<const HistoryLap> laps,
                                                        std::optional<std::uint8_t> numLaps = std::nullopt,
                                                        std::span<const HistoryStint> stints = {}) {
    ByteWriter w(kSessionHistoryPacketSize);
    write_header(w, h, kSessionHistory);
    // The lap number of the fastest timed lap, counted from 1, with 0 for none. Laps with time 0
    // are skipped and the strict comparison keeps the earliest of equals: 90000, 0, 88000, 88000
    // gives 3.
    std::uint8_t best = 0;
    for (std::size_t i = 0; i < laps.size() && i < 100; ++i) {
        if (laps[i].lapTimeInMS != 0 && (best == 0 || laps[i].lapTimeInMS < laps[best - 1].lapTimeInMS)) {
            best = static_cast<std::uint8_t>(i + 1);
        }
    }
    // The count may be overridden through `numLaps`, so a packet can announce a number other than
    // the laps it was given. The fastest lap's number fills all four best-lap fields.
    w.u8(carIdx)
        .u8(numLaps.value_or(static_cast<std::uint8_t>(std::min<std::size_t>(laps.size(), 100))))
        .u8(static_cast<std::uint8_t>(std::min<std::size_t>(stints.size(), 8)))
        .u8(best).u8(best).u8(best).u8(best);
    const auto sector = [&](std::uint32_t ms) {
        // Milliseconds first, then minutes, as in the lap data packet: 75250 is written as 15250
        // and 1.
        w.u16(static_cast<std::uint16_t>(ms % 60000)).u8(static_cast<std::uint8_t>(ms / 60000));
    };
    // Writes all 100 entries whatever the count says, so the stints start at the fixed offset 29 +
    // 7 + 1400 = 1436.
    for (std::size_t i = 0; i < 100; ++i) {
        // Unused entries need explicit zeros, because a default HistoryLap carries the flags 0x0F
        // and would show up as valid.
        const HistoryLap lap = i < laps.size() ? laps[i] : HistoryLap{0, 0, 0, 0, 0};
        w.u32(lap.lapTimeInMS);
        sector(lap.sector1Ms);
        sector(lap.sector2Ms);
        sector(lap.sector3Ms);
        w.u8(lap.lapValidBitFlags);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // Explicit zeros again: a default HistoryStint holds 255, 16, 16 and would look like a
        // real stint.
        const HistoryStint s = i < stints.size() ? stints[i] : HistoryStint{0, 0, 0};
        w.u8(s.endLap).u8(s.tyreActualCompound).u8(s.tyreVisualCompound);
    }
    return w.take();
}

// ---------------------------------------------------------------- time trial (14)

struct TimeTrialSet {
    std::uint8_t carIdx = 255;
    std::uint16_t teamId = 0;  // a byte below format 2026
    std::uint32_t lapTimeInMS = 0;
    std::uint32_t sector1TimeInMS = 0;
    std::uint32_t sector2TimeInMS = 0;
    std::uint32_t sector3TimeInMS = 0;
    std::uint8_t tractionControl = 0;
    std::uint8_t gearboxAssist = 0;
    std::uint8_t antiLockBrakes = 0;
    std::uint8_t equalCarPerformance = 0;
    std::uint8_t customSetup = 0;
    std::uint8_t valid = 1;
};

inline std::vector<std::uint8_t> time_trial_packet(const Header& h, const TimeTrialSet& playerSessionBest,
                                                   const TimeTrialSet& personalBest, const TimeTrialSet& rival) {
    const bool wide = is_wide(h.format);
    // Three sets of 25 bytes in the wide layout, 24 with the one-byte team id, so 104 or 101 bytes
    // in total.
    ByteWriter w(kHeaderSize + 3 * 25);
    write_header(w, h, kTimeTrial);
    // The order of this list is the order on the wire. Pointers let one loop body serve all three
    // sets without copying them.
    for (const TimeTrialSet* s : {&playerSessionBest, &personalBest, &rival}) {
        w.u8(s->carIdx);
        if (wide) {
            w.u16(s->teamId);
        } else {
            w.u8(static_cast<std::uint8_t>(s->teamId));
        }
        w.u32(s->lapTimeInMS).u32(s->sector1TimeInMS).u32(s->sector2TimeInMS).u32(s->sector3TimeInMS)
            .u8(s->tractionControl).u8(s->gearboxAssist).u8(s->antiLockBrakes).u8(s->equalCarPerformance)
            .u8(s->customSetup).u8(s->valid);
    }
    return w.take();
}

// A packet of an id the decoder does not read (final classification, lobby,
// tyre sets, motion ex, lap positions), with the given body size.
inline std::vector<std::uint8_t> opaque_packet(const Header& h, std::uint8_t packet_id, std::size_t body_size) {
    // The length is exactly kHeaderSize + body_size and the body is all zeros, so only the header
    // tells such packets apart.
    ByteWriter w(kHeaderSize + body_size);
    write_header(w, h, packet_id);
    w.zeros(body_size);
    return w.take();
}

// ---------------------------------------------------------------- whole laps

// One lap of the player as the game would time it.
struct LapPlan {
    std::uint32_t lapTimeMs = 90000;
    // The third is taken from lapTimeMs both for the live sector times and for the session
    // history: 90000 gives 30000. A sector 2 left at 0 gets its own third even if sector 1 is set.
    std::uint32_t sector1Ms = 0;  // 0: a third of the lap
    std::uint32_t sector2Ms = 0;
    // Marks the lap invalid in the live lap data, and in the history too unless officialValid is
    // set.
    bool invalid = false;
    std::uint8_t driverStatus = 1;  // 1 flying lap, 2 in lap, 3 out lap
    std::uint8_t pitStatus = 0;
    // What the game's session history says about the lap afterwards.
    std::optional<std::uint32_t> officialLapTimeMs;
    // Left unset, these two follow lapTimeMs and `invalid`. Set them when the history should
    // disagree with what the live packets showed.
    std::optional<bool> officialValid;
};

// A time-trial ghost car (personal best or rival) driving beside the player.
struct GhostPlan {
    bool personalBest = true;  // else rival
    // Should differ from the player's index: generate tests for the player first, so a ghost in
    // that slot would not drive.
    std::uint8_t carIndex = 1;
    std::string name;
    std::uint16_t teamId = 0;
    std::uint32_t lapTimeMs = 88000;
    // Not derived from lapTimeMs, so change both together; the defaults add up to 88000. Only the
    // time trial packet carries these sector times.
    std::array<std::uint32_t, 3> sectorMs{29000, 30000, 29000};
};

struct SessionPlan {
    std::uint16_t format = 2024;
    std::uint64_t sessionUid = 0x5EED0F1A2B3C4D5Eull;
    // Used directly as an index into the per-car arrays, so it must be below car_count(format).
    std::uint8_t playerIndex = 0;
    std::int8_t trackId = 10;            // Spa-Francorchamps
    std::uint16_t trackLengthM = 5000;
    std::uint8_t sessionType = 15;       // race
    // Ticks per second. 0 is treated as 1.
    unsigned rateHz = 60;
    std::vector<LapPlan> laps;
    // Starts the first lap this far in (a player who joins mid-lap).
    std::uint32_t joinAtMs = 0;
    // After the last planned lap, keep sending this long into the next lap so
    // that its first packets close the last planned lap.
    std::uint32_t tailMs = 0;
    std::string playerName = "Player";
    std::uint16_t playerTeamId = 8;       // McLaren
    // Without a value the player's setup goes out as zeros, as the other cars' setups do in any
    // case.
    std::optional<SetupCar> setup = example_setup();
    std::uint8_t visualCompound = 16;     // soft
    std::uint8_t tyreAgeLaps = 2;
    float fuelStartKg = 15.0f;
    float fuelPerLapKg = 1.6f;
    std::uint16_t maxRpm = 13000;
    // One entry is enough to turn the plan into a time trial: the time trial packet is sent and
    // slots other than the player and the ghosts stay empty, whatever fullGrid says.
    std::vector<GhostPlan> ghosts;        // time trial: personal best / rival
    // Fill every car of the grid (22 or 24) with moving cars, as a race does.
    bool fullGrid = true;
};

// Receives each packet of a plan with the milliseconds since its start.
using PacketSink = std::function<void(std::span<const std::uint8_t> packet, std::uint32_t at_ms)>;

namespace detail {

struct CarMoment {
    // 0 marks an empty grid slot; generate tests for it before it fills the lap data.
    std::uint32_t lapNumber = 1;       // from 1
    std::uint32_t lapMs = 0;           // time into the lap
    std::uint32_t lastLapMs = 0;
    float lapDistance = 0.0f;
    float totalDistance = 0.0f;
    float speedKph = 0.0f;
    float throttle = 0.0f;
    float brake = 0.0f;
    float steer = 0.0f;
    std::int8_t gear = 1;
    std::uint16_t rpm = 0;
    std::array<float, 3> position{};
    float gLat = 0.0f;
    float gLong = 0.0f;
    std::uint8_t sector = 0;
    std::uint32_t sector1Ms = 0;       // of the lap in progress, 0 until passed
    std::uint32_t sector2Ms = 0;
    // Points into the plan's laps or at generate's own copy of the last lap, so it is good only
    // while generate runs. Null for ghosts and empty slots.
    const LapPlan* lap = nullptr;
};

// Speed varies three times per lap; the distance still reaches the line
// exactly at the lap time: d(u) = L (u - a sin(2 pi k u) / (2 pi k)).
inline constexpr double kWaveDepth = 0.25;
// Must be a whole number: only then is the sine zero at u = 1 and the full track length reached at
// the lap time. The depth must stay below 1, or the car would stop or roll backwards in each wave.
inline constexpr double kWaves = 3.0;

// Turns a time into the lap into a full driving state without any memory of earlier calls, so the
// same time gives the same state. lap_time_ms must be above zero because it is a divisor.
inline CarMoment moment_on_lap(double lap_ms, double lap_time_ms, double track_m) {
    CarMoment m;
    // Times outside the lap are held at the line instead of running past it.
    const double u = std::clamp(lap_ms / lap_time_ms, 0.0, 1.0);
    const double w = 2.0 * std::numbers::pi * kWaves;
    // The distance formula as a fraction of the lap. At u = 1/12 the sine is 1, so 0.0833 - 0.25 /
    // 18.85 = 0.0701, or about 350 m of 5000 where an even pace would give 417.
    const double frac = u - kWaveDepth * std::sin(w * u) / w;
    // The derivative of the line above; it runs from 0.75 to 1.25. A 5000 m lap in 90 s averages
    // 200 km/h, so the speed swings between 150 and 250.
    const double rate = 1.0 - kWaveDepth * std::cos(w * u);        // d'/mean speed
    const double accel = kWaveDepth * w * std::sin(w * u);          // sign of acceleration
    const double mean_mps = track_m / (lap_time_ms / 1000.0);
    const double mps = mean_mps * rate;
    m.lapDistance = static_cast<float>(frac * track_m);
    m.speedKph = static_cast<float>(mps * 3.6);
    // Dividing by the peak value scales `accel` to -1..1. Gaining speed means full throttle; at
    // -0.2 the throttle is 0.1, and from -0.3 down it is 0.
    m.throttle = accel >= 0 ? 1.0f : static_cast<float>(std::max(0.0, 0.3 + accel / (kWaveDepth * w)));
    // Braking starts only below -0.5, where -0.8 gives a brake of 0.8. Between -0.3 and -0.5 the
    // car coasts with both pedals at zero.
    m.brake = accel < -0.5 * kWaveDepth * w ? static_cast<float>(std::min(1.0, -accel / (kWaveDepth * w))) : 0.0f;
    m.steer = static_cast<float>(0.4 * std::sin(w * u + 0.7));
    // Each gear covers 40 km/h: 210 gives 5 + 1 = gear 6. The clamp keeps speeds from 320 up in
    // gear 8.
    const int gear = std::clamp(static_cast<int>(m.speedKph / 40.0f) + 1, 1, 8);
    m.gear = static_cast<std::int8_t>(gear);
    // Revs climb by 160 for each km/h above the gear's lower end: 210 km/h in gear 6 starts from
    // 200 and gives 6000 + 10 * 160 = 7600. The upper limit matters in gear 8, where 330 km/h
    // would give 14000 and is held at 12900.
    m.rpm = static_cast<std::uint16_t>(std::clamp(6000.0 + (m.speedKph - 40.0 * (gear - 1)) * 160.0, 4000.0, 12900.0));
    // The track is a circle whose circumference is the track length, so 5000 m gives a radius of
    // about 796 m.
    const double radius = track_m / (2.0 * std::numbers::pi);
    // Uses the distance fraction, not the time, so the world position agrees with lapDistance.
    const double theta = 2.0 * std::numbers::pi * frac;
    m.position = {static_cast<float>(radius * std::cos(theta)), 2.0f, static_cast<float>(radius * std::sin(theta))};
    // Circular motion, v squared over r, in g: 55.6 m/s on that 796 m circle gives about 0.4.
    m.gLat = static_cast<float>(mps * mps / radius / 9.81);
    m.gLong = static_cast<float>((m.throttle - m.brake) * 1.2);
    return m;
}

}  // namespace detail

// Drives a plan: calls `sink` for every packet the game would send, in order.
// An "SSTA" event first; per tick (rateHz): participants when due (every 5 s),
// session, car setups, session history and time trial when due (2 Hz), then
// motion, lap data, car status, car damage when due (10 Hz) and car telemetry.
inline void generate(const SessionPlan& plan, const PacketSink& sink) {
    const std::size_t cars = car_count(plan.format);
    const double track = plan.trackLengthM;

    std::vector<double> lap_start{};  // start time of each planned lap, ms (first one may be negative)
    // Starting below zero makes the first tick fall inside the first lap. With joinAtMs 20000 and
    // two laps of 90000 the starts are -20000 and 70000, and the plan ends at 160000 plus the
    // tail.
    double t = -static_cast<double>(plan.joinAtMs);
    for (const LapPlan& lap : plan.laps) {
        lap_start.push_back(t);
        t += lap.lapTimeMs;
    }
    const double end_ms = t + plan.tailMs;
    // A copy of the last lap, so the tail is driven at the same pace and with the same flags.
    // Moments keep pointers to it, so it has to live as long as they do.
    const LapPlan tail_lap = plan.laps.empty() ? LapPlan{} : plan.laps.back();

    // Player moment at time `now` (ms since the first packet).
    const auto player_at = [&](double now) {
        // The last lap that started at or before `now`.
        const auto it = std::upper_bound(lap_start.begin(), lap_start.end(), now);
        // upper_bound finds the first start after `now`, and the lap before that is the current
        // one; a tick exactly on a start belongs to the new lap. The test for begin covers an
        // empty plan, where subtracting 1 would wrap.
        const std::size_t i = it == lap_start.begin() ? 0 : static_cast<std::size_t>(it - lap_start.begin()) - 1;
        const LapPlan* lap = plan.laps.empty() ? &tail_lap : &plan.laps[i];
        double into = now - (plan.laps.empty() ? 0.0 : lap_start[i]);
        std::uint32_t number = static_cast<std::uint32_t>(i + 1);
        std::uint32_t last = i > 0 ? plan.laps[i - 1].lapTimeMs : 0;
        // Can only hold for the last planned lap, since earlier ones hand over to the next start.
        // The step is taken once, so at most one lap follows the plan.
        if (!plan.laps.empty() && into >= lap->lapTimeMs) {  // tail: into the lap after the plan
            into -= lap->lapTimeMs;
            last = lap->lapTimeMs;
            ++number;
            lap = &tail_lap;
        }
        detail::CarMoment m = detail::moment_on_lap(into, lap->lapTimeMs, track);
        m.lapNumber = number;
        m.lapMs = static_cast<std::uint32_t>(std::lround(into));
        m.lastLapMs = last;
        m.lap = lap;
        // Counts the finished laps in full, so the total runs on smoothly when lapDistance falls
        // back to zero at the line.
        m.totalDistance = static_cast<float>((number - 1) * track) + m.lapDistance;
        const std::uint32_t s1 = lap->sector1Ms ? lap->sector1Ms : lap->lapTimeMs / 3;
        const std::uint32_t s2 = lap->sector2Ms ? lap->sector2Ms : lap->lapTimeMs / 3;
        // Sector times appear only once the sector is over. In a 90000 ms lap, 45000 ms gives
        // sector 1 with a sector 1 time of 30000, and 65000 ms gives sector 2 with both times set.
        // The comma keeps both assignments under the `if`.
        if (m.lapMs >= s1) m.sector1Ms = s1, m.sector = 1;
        if (m.lapMs >= s1 + s2) m.sector2Ms = s2, m.sector = 2;
        return m;
    };
    // A generic car of the grid, `behind_ms` behind the player on the same plan.
    const auto grid_car_at = [&](double now, double behind_ms) { return player_at(std::max(0.0, now - behind_ms)); };
    const auto ghost_at = [&](const GhostPlan& g, double now) {
        const double lap_time = g.lapTimeMs;
        // Adding joinAtMs puts the ghost on the same lap clock as the player, so both cross the
        // line together at the start of the first lap.
        const double since = std::max(0.0, now + plan.joinAtMs);
        // The cast drops the unfinished lap: 100000 ms at 88000 per lap is 1 lap done and 12000 ms
        // into lap 2. The ghost's lap time must not be 0.
        const auto laps_done = static_cast<std::uint32_t>(since / lap_time);
        detail::CarMoment m = detail::moment_on_lap(since - laps_done * lap_time, lap_time, track);
        m.lapNumber = laps_done + 1;
        m.lapMs = static_cast<std::uint32_t>(std::lround(since - laps_done * lap_time));
        m.lastLapMs = laps_done > 0 ? g.lapTimeMs : 0;
        return m;
    };

    // Shared by all packets; only the time and the frame numbers change from tick to tick.
    Header h;
    h.format = plan.format;
    h.sessionUid = plan.sessionUid;
    h.playerCarIndex = plan.playerIndex;

    // These arrays are allocated once and reused, so a field that the tick loop does not write
    // keeps its earlier or default value.
    std::vector<detail::CarMoment> moments(cars);
    std::vector<MotionCar> motion(cars);
    std::vector<LapDataCar> lap_data(cars);
    std::vector<TelemetryCar> telemetry(cars);
    std::vector<StatusCar> status(cars);
    std::vector<DamageCar> damage(cars);
    std::vector<SetupCar> setups(cars);
    std::vector<ParticipantCar> participants(cars);

    std::uint8_t pb_index = 255;
    std::uint8_t rival_index = 255;
    TimeTrialSet pb_set, rival_set;
    for (const GhostPlan& g : plan.ghosts) {
        // The references pick the target for this kind of ghost. With two ghosts of the same kind,
        // the later one wins.
        TimeTrialSet& set = g.personalBest ? pb_set : rival_set;
        (g.personalBest ? pb_index : rival_index) = g.carIndex;
        set.carIdx = g.carIndex;
        set.teamId = g.teamId;
        set.lapTimeInMS = g.lapTimeMs;
        set.sector1TimeInMS = g.sectorMs[0];
        set.sector2TimeInMS = g.sectorMs[1];
        set.sector3TimeInMS = g.sectorMs[2];
    }
    for (std::size_t i = 0; i < cars; ++i) {
        ParticipantCar& p = participants[i];
        p.driverId = static_cast<std::uint8_t>(i);
        p.raceNumber = static_cast<std::uint8_t>(i + 2);
        // Neighbouring slots share a team: 0 and 1 get team 0, 18 and 19 get team 9, then 20 and
        // 21 start again at 0.
        p.teamId = static_cast<std::uint16_t>(i / 2 % 10);
        p.name = "Driver " + std::to_string(i + 1);
    }
    // Has to follow the loop above, which gives the player's slot a generic name and team like the
    // rest.
    participants[plan.playerIndex].aiControlled = 0;
    participants[plan.playerIndex].name = plan.playerName;
    participants[plan.playerIndex].teamId = plan.playerTeamId;
    for (const GhostPlan& g : plan.ghosts) {
        // A ghost outside the grid would index past the array here. The tick loop needs no such
        // test, because it compares the index with each slot.
        if (g.carIndex >= cars) continue;
        participants[g.carIndex].name = g.name;
        participants[g.carIndex].teamId = g.teamId;
    }
    if (plan.setup) setups[plan.playerIndex] = *plan.setup;

    const bool time_trial = !plan.ghosts.empty();
    // Kept as a double, since 1000 / 60 = 16.67 ms has a fraction that would add up if dropped.
    // The max avoids a division by zero.
    const double step = 1000.0 / std::max(1u, plan.rateHz);
    std::uint32_t frame = 0;
    std::vector<std::uint8_t> packet;
    const auto emit = [&](const std::vector<std::uint8_t>& bytes, double now) {
        // The span refers to a temporary packet and is good only during the call, so a sink that
        // keeps the bytes must copy them. Stamps are rounded: 16.67 becomes 17.
        sink(bytes, static_cast<std::uint32_t>(std::lround(now)));
    };
    // All three start at 0, so the first tick carries every periodic packet and a receiver has the
    // full picture at once.
    double next_damage = 0, next_half = 0, next_participants = 0;
    // The small margin lets a tick that lands on end_ms still run: 1000 ms at 100 Hz gives 101
    // ticks. A plan that ends before 0 sends nothing, not even the start event.
    for (double now = 0.0; now < end_ms + 1e-9; now += step, ++frame) {
        h.sessionTime = static_cast<float>(now / 1000.0);
        h.frameIdentifier = frame;
        h.overallFrameIdentifier = frame;
        if (frame == 0) emit(event_packet(h, "SSTA"), now);

        for (std::size_t i = 0; i < cars; ++i) {
            const GhostPlan* ghost = nullptr;
            for (const GhostPlan& g : plan.ghosts) if (g.carIndex == i) ghost = &g;
            // The order of the tests is the priority: player, then ghost, then grid car, else an
            // empty slot.
            if (i == plan.playerIndex) {
                moments[i] = player_at(now);
            } else if (ghost) {
                moments[i] = ghost_at(*ghost, now);
            } else if (plan.fullGrid && !time_trial) {
                // Slot 4 trails by 400 * 5 = 2000 ms. Until that much time has passed, grid_car_at
                // holds the car at the state the player had at time 0.
                moments[i] = grid_car_at(now, 400.0 * static_cast<double>(i + 1));
            } else {
                moments[i] = detail::CarMoment{};
                moments[i].lapNumber = 0;  // an empty slot of the grid
            }
        }

        for (std::size_t i = 0; i < cars; ++i) {
            const detail::CarMoment& m = moments[i];
            const bool moving = m.lapNumber != 0;
            MotionCar& mo = motion[i];
            mo.worldPosition = m.position;
            mo.gForceLateral = m.gLat;
            mo.gForceLongitudinal = m.gLong;
            mo.gForceVertical = moving ? 1.0f : 0.0f;

            LapDataCar& ld = lap_data[i];
            // Starts from defaults each tick, so nothing is left over from the previous tick in
            // the fields set only under a condition.
            ld = LapDataCar{};
            if (moving) {
                ld.lastLapTimeInMS = m.lastLapMs;
                ld.currentLapTimeInMS = m.lapMs;
                ld.set_sector1(m.sector1Ms);
                ld.set_sector2(m.sector2Ms);
                ld.lapDistance = m.lapDistance;
                ld.totalDistance = m.totalDistance;
                // Positions follow the slot number and stay the same for the whole plan; they are
                // not worked out from the distances.
                ld.carPosition = static_cast<std::uint8_t>(i + 1);
                ld.currentLapNum = static_cast<std::uint8_t>(m.lapNumber);
                ld.sector = m.sector;
                ld.gridPosition = static_cast<std::uint8_t>(i + 1);
                // Ghosts have no LapPlan, so they keep the defaults: valid lap, driver status 4,
                // pit status 0.
                if (m.lap) {
                    ld.currentLapInvalid = m.lap->invalid ? 1 : 0;
                    ld.driverStatus = m.lap->driverStatus;
                    ld.pitStatus = m.lap->pitStatus;
                }
            } else {
                // The defaults 4 and 2 describe a car on track, so an empty slot has to reset
                // both.
                ld.driverStatus = 0;
                ld.resultStatus = 0;
            }

            TelemetryCar& te = telemetry[i];
            te.speed = static_cast<std::uint16_t>(std::lround(m.speedKph));
            te.throttle = m.throttle;
            te.steer = m.steer;
            te.brake = m.brake;
            te.gear = m.gear;
            te.engineRPM = m.rpm;
            te.drs = moving && m.speedKph > 280.0f ? 1 : 0;
            te.brakesTemperature = {480, 485, 520, 525};
            te.tyresSurfaceTemperature = {92, 93, 95, 96};
            te.tyresInnerTemperature = {100, 100, 101, 101};
            te.engineTemperature = 110;
            te.tyresPressure = {21.5f, 21.5f, 23.0f, 23.0f};
        }
        const detail::CarMoment& me = moments[plan.playerIndex];
        {
            StatusCar& st = status[plan.playerIndex];
            // Laps driven as a fraction: halfway round lap 2 gives 1 + 0.5 = 1.5. With the default
            // fuel figures the tank then holds 15 - 1.6 * 1.5 = 12.6 kg.
            const double laps_run = (me.lapNumber - 1) + me.lapDistance / track;
            st.fuelInTank = static_cast<float>(plan.fuelStartKg - plan.fuelPerLapKg * laps_run);
            st.maxRPM = plan.maxRpm;
            st.actualTyreCompound = plan.visualCompound;
            st.visualTyreCompound = plan.visualCompound;
            // The age steps up at the line: tyres that start at 2 laps show 2 + 3 - 1 = 4 on lap
            // 3.
            st.tyresAgeLaps = static_cast<std::uint8_t>(plan.tyreAgeLaps + me.lapNumber - 1);
            // Wear grows with distance from 3 percent: after 1.5 laps it is 5.25. The small
            // offsets below give each wheel its own value, so mixed-up wheels show.
            const float wear = static_cast<float>(3.0 + 1.5 * laps_run);
            damage[plan.playerIndex].tyresWear = {wear + 0.5f, wear + 0.25f, wear, wear + 0.75f};
        }

        // The slow packets first, so that the tick's frame already carries them.
        if (now >= next_participants) {
            // Advances from the due time, not from `now`, so late ticks do not add up to a drift.
            // The same holds for the two other timers.
            next_participants += 5000.0;
            emit(participants_packet(h, participants, static_cast<std::uint8_t>(time_trial ? 1 + plan.ghosts.size() : cars)), now);
        }
        if (now >= next_half) {
            // Moves one step per tick, so these packets go out at most once a tick: at rateHz 1
            // they are sent every 1000 ms.
            next_half += 500.0;
            SessionInfo s;
            s.trackId = plan.trackId;
            s.trackLength = plan.trackLengthM;
            s.sessionType = plan.sessionType;
            // Counts the planned laps only; the tail is not included.
            s.totalLaps = static_cast<std::uint8_t>(plan.laps.size());
            emit(session_packet(h, s), now);
            emit(car_setups_packet(h, setups), now);
            std::vector<HistoryLap> history;
            // Lists the finished laps. In the tail after two planned laps the lap number is 3, so
            // laps 1 and 2 are listed; the second bound keeps the index inside the plan.
            for (std::uint32_t n = 1; n < me.lapNumber && n <= plan.laps.size(); ++n) {
                const LapPlan& lap = plan.laps[n - 1];
                HistoryLap e;
                e.lapTimeInMS = lap.officialLapTimeMs.value_or(lap.lapTimeMs);
                e.sector1Ms = lap.sector1Ms ? lap.sector1Ms : lap.lapTimeMs / 3;
                e.sector2Ms = lap.sector2Ms ? lap.sector2Ms : lap.lapTimeMs / 3;
                // Sector 3 is what remains of the official time: 90000 - 30000 - 30000 = 30000.
                // The comparison guards the unsigned subtraction, which would wrap if the official
                // time were shorter than the first two sectors.
                e.sector3Ms = e.lapTimeInMS > e.sector1Ms + e.sector2Ms ? e.lapTimeInMS - e.sector1Ms - e.sector2Ms : 0;
                const bool valid = lap.officialValid.value_or(!lap.invalid);
                e.lapValidBitFlags = valid ? 0x0F : 0x00;
                history.push_back(e);
            }
            // The lap in progress is listed too, with no time yet.
            history.push_back(HistoryLap{0, 0, 0, 0, 0});
            // No count is passed, so it defaults to the list's length and includes the lap in
            // progress.
            emit(session_history_packet(h, plan.playerIndex, history), now);
            // The player's own set is a default one, with car index 255 and zero times; only the
            // ghosts' sets carry times.
            if (time_trial) emit(time_trial_packet(h, TimeTrialSet{}, pb_set, rival_set), now);
        }
        emit(motion_packet(h, motion), now);
        // The indexes tell a receiver which slots are the personal best and the rival; both are
        // 255 without ghosts.
        emit(lap_data_packet(h, lap_data, pb_index, rival_index), now);
        emit(car_status_packet(h, status), now);
        if (now >= next_damage) {
            next_damage += 100.0;
            emit(car_damage_packet(h, damage), now);
        }
        // Last in the tick: the sample that carries everything above.
        emit(car_telemetry_packet(h, telemetry), now);
    }
}

// Convenience: all packets of a plan in order.
struct TimedPacket {
    std::vector<std::uint8_t> bytes;
    std::uint32_t atMs = 0;
};

// Keeps the whole stream in memory: one 90 s lap at 60 Hz is about 5400 ticks with at least four
// packets each. For long plans, pass generate a sink that handles packets as they come.
inline std::vector<TimedPacket> generate_all(const SessionPlan& plan) {
    std::vector<TimedPacket> out;
    generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at) {
        // The copy is required, because the span is gone once the callback returns.
        out.push_back(TimedPacket{std::vector<std::uint8_t>(p.begin(), p.end()), at});
    });
    return out;
}

// ---------------------------------------------------------------- UDP

// Sends datagrams to 127.0.0.1 (or another IPv4 address) on one port.
class UdpSender {
public:
    // A failed socket call leaves fd_ negative, so check ok() before sending. `host` must be a
    // numeric IPv4 address, since inet_pton looks up no names.
    explicit UdpSender(std::uint16_t port, const char* host = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        std::memset(&to_, 0, sizeof to_);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &to_.sin_addr);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    ~UdpSender() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(std::span<const std::uint8_t> packet) const {
        // True when the system took the whole datagram. UDP gives no word on whether it arrived.
        return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
               static_cast<ssize_t>(packet.size());
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// ---------------------------------------------------------------- captures

inline constexpr std::string_view kCaptureMagic = "XVCAP001";

// Writes packets in the capture format: the magic, then per packet a u32 LE
// length, a u32 LE millisecond stamp and the bytes.
class CaptureWriter {
public:
    // Replaces an existing file. The magic goes out at once, so a capture without packets can
    // still be opened by CaptureReader.
    explicit CaptureWriter(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {
        out_.write(kCaptureMagic.data(), static_cast<std::streamsize>(kCaptureMagic.size()));
    }
    // Reports the stream's state now, so it can turn false after a write; output is buffered, so
    // call flush first to see late errors.
    bool ok() const { return static_cast<bool>(out_); }
    void write(std::span<const std::uint8_t> packet, std::uint32_t at_ms) {
        std::array<std::uint8_t, 8> head{};
        const auto len = static_cast<std::uint32_t>(packet.size());
        for (int i = 0; i < 4; ++i) {
            // Builds both numbers byte by byte, which fixes the file's byte order on any host: a
            // length of 1349 is 0x0545 and is stored as 45 05 00 00.
            head[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
            head[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(at_ms >> (8 * i));
        }
        out_.write(reinterpret_cast<const char*>(head.data()), 8);
        out_.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    }
    void flush() { out_.flush(); }

private:
    std::ofstream out_;
};

// Reads a capture record by record. `next` answers false at the end or on a
// damaged file.
class CaptureReader {
public:
    explicit CaptureReader(const std::string& path) : in_(path, std::ios::binary) {
        std::array<char, 8> magic{};
        in_.read(magic.data(), 8);
        // False for a file that cannot be opened, is shorter than eight bytes or starts with
        // another magic; next then refuses from the first call.
        ok_ = in_ && std::string_view(magic.data(), 8) == kCaptureMagic;
    }
    bool ok() const { return ok_; }
    bool next(std::vector<std::uint8_t>& packet, std::uint32_t& at_ms) {
        if (!ok_) return false;
        std::array<std::uint8_t, 8> head{};
        // Fewer than eight bytes left counts as the end and leaves ok() true, whereas the two
        // checks below turn it false. A caller can so tell the end from damage after next answers
        // false.
        if (!in_.read(reinterpret_cast<char*>(head.data()), 8)) return false;
        std::uint32_t len = 0;
        at_ms = 0;
        for (int i = 0; i < 4; ++i) {
            len |= static_cast<std::uint32_t>(head[static_cast<std::size_t>(i)]) << (8 * i);
            at_ms |= static_cast<std::uint32_t>(head[static_cast<std::size_t>(4 + i)]) << (8 * i);
        }
        // Checked before the resize, so a damaged length cannot ask for up to 4 GiB. Clearing ok_
        // also stops later calls, as the start of the next record is no longer known.
        if (len > 65536) return ok_ = false;
        packet.resize(len);
        // An empty packet is a valid record and needs no read. A body cut short marks the file as
        // damaged, and `packet` then holds incomplete data.
        if (len != 0 && !in_.read(reinterpret_cast<char*>(packet.data()), len)) return ok_ = false;
        return true;
    }

private:
    std::ifstream in_;
    bool ok_ = false;
};

}  // namespace velomark::f1_packets
