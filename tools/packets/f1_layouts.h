/*
 * Provides the value structs, the size constants and the byte writer that the packet builders
 * share. A caller fills a Header and the struct for one packet kind, passes them to the matching
 * builder and gets the finished bytes as a vector. Header::format steers the rest: it sets the
 * number of cars, the width of some fields and whether others are present. The structs are inputs,
 * not memory images of the packet, so their padding and member types need not match the wire.
 */
#pragma once
// Builds the UDP packets of EA SPORTS F1 24 / F1 25 byte by byte from plain
// values, following the game's published packet structures field by field
// (formats 2024 and 2025; from 2026 on: 24 cars, 16-bit g-forces and team ids,
// wider time-trial data sets).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velomark::f1_packets {

// ---------------------------------------------------------------- bytes

class ByteWriter {
 public:
  // Sets aside capacity but leaves the size at zero. A wrong estimate costs a reallocation and
  // does not change the bytes.
  explicit ByteWriter(std::size_t reserve = 0) { buf_.reserve(reserve); }

  ByteWriter& u8(std::uint8_t v) {
    buf_.push_back(v);
    return *this;
  }
  // The cast keeps the bit pattern, so -1 is written as 255.
  ByteWriter& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
  ByteWriter& u16(std::uint16_t v) { return le(v, 2); }
  // Negative values go out in two's complement: -2 becomes the bytes FE FF.
  ByteWriter& i16(std::int16_t v) { return le(static_cast<std::uint16_t>(v), 2); }
  ByteWriter& u32(std::uint32_t v) { return le(v, 4); }
  ByteWriter& u64(std::uint64_t v) { return le(v, 8); }
  // Copies the bit pattern into an integer so that le() can fix the byte order; a plain conversion
  // would drop the fraction. 1.0f is 0x3F800000 and is written as 00 00 80 3F.
  ByteWriter& f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return u32(bits);
  }
  ByteWriter& zeros(std::size_t n) {
    buf_.insert(buf_.end(), n, 0);
    return *this;
  }
  // A fixed-size text field: the bytes of `text` cut to `size`, zero-padded.
  ByteWriter& text(std::string_view text, std::size_t size) {
    // Counts bytes, not characters, so a cut can fall inside a multi-byte UTF-8 character. Text
    // that fills the field leaves no terminating zero: a name of 32 bytes or more in a 32-byte
    // field has none.
    const std::size_t n = std::min(text.size(), size);
    buf_.insert(buf_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    return zeros(size - n);
  }
  // Adds neither a length nor padding; a caller with a fixed-size field has to cut before and pad
  // after, as event_packet does.
  ByteWriter& bytes(std::span<const std::uint8_t> b) {
    buf_.insert(buf_.end(), b.begin(), b.end());
    return *this;
  }
  // Pads with zeros (or cuts) to exactly n bytes.
  ByteWriter& resize(std::size_t n) {
    // Counts from the start of the buffer, header included, so n is a packet size and not a number
    // of bytes to add.
    buf_.resize(n, 0);
    return *this;
  }

  std::size_t size() const { return buf_.size(); }
  // Gives the caller the buffer itself, so a finished byte can be patched in place. Pointers into
  // it become invalid once further writes make it grow.
  std::vector<std::uint8_t>& data() { return buf_; }
  // Moves the buffer out without copying and leaves the writer empty, so call it last.
  std::vector<std::uint8_t> take() { return std::move(buf_); }

 private:
  // Appends the n lowest bytes of v, least significant first, whatever the host's byte order:
  // 0x1234 with n = 2 gives 34 12. n must not exceed 8, as a shift by 64 or more is undefined.
  ByteWriter& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<std::uint8_t> buf_;
};

// ---------------------------------------------------------------- ids

enum PacketId : std::uint8_t {
  // These numbers go straight into the header's id byte, so they are part of the wire format and
  // must not be renumbered. The enum is unscoped and therefore converts to the std::uint8_t that
  // write_header takes.
  kMotion = 0,
  kSession = 1,
  kLapData = 2,
  kEvent = 3,
  kParticipants = 4,
  kCarSetups = 5,
  kCarTelemetry = 6,
  kCarStatus = 7,
  // This id, like 9, 12, 13 and 15, has no builder of its own; opaque_packet makes such packets.
  kFinalClassification = 8,
  kLobbyInfo = 9,
  kCarDamage = 10,
  kSessionHistory = 11,
  kTyreSets = 12,
  kMotionEx = 13,
  kTimeTrial = 14,
  kLapPositions = 15,
};

// The one place that holds the format boundary: 2025 is narrow, 2026 and later are wide.
inline constexpr bool is_wide(std::uint16_t format) { return format >= 2026; }
// Number of entries written for a car list, not the number of cars taking part. Both the reserve
// sizes and fit_cars use it.
inline constexpr std::size_t car_count(std::uint16_t format) { return is_wide(format) ? 24 : 22; }

// ---------------------------------------------------------------- header

struct Header {
  // Selects the layout of the body as well as being written itself, so changing it changes the
  // size of most packets.
  std::uint16_t format = 2024;
  std::uint8_t majorVersion = 1;
  std::uint8_t minorVersion = 0;
  std::uint8_t packetVersion = 1;
  // Not read by write_header, which writes the id it is passed.
  std::uint8_t packetId = 0;
  std::uint64_t sessionUid = 0x0123456789ABCDEFull;
  float sessionTime = 0.0f;
  std::uint32_t frameIdentifier = 0;
  std::uint32_t overallFrameIdentifier = 0;
  std::uint8_t playerCarIndex = 0;
  std::uint8_t secondaryPlayerCarIndex = 255;
};

// 2 for the format, 5 single bytes up to the packet id, 8 for the session, 4 for the time, 2 * 4
// for the frame counters and 2 car indexes make 29. Must change together with write_header.
inline constexpr std::size_t kHeaderSize = 29;

void write_header(ByteWriter& w, const Header& h, std::uint8_t packet_id);

// ---------------------------------------------------------------- motion (0)

struct MotionCar {
  std::array<float, 3> worldPosition{};
  std::array<float, 3> worldVelocity{};
  // Directions are already 16-bit integers and are written unscaled in every format.
  std::array<std::int16_t, 3> worldForwardDir{};
  std::array<std::int16_t, 3> worldRightDir{};
  // Given in g for every format; motion_packet converts to thousandths where the format asks for
  // it.
  float gForceLateral = 0.0f;
  float gForceLongitudinal = 0.0f;
  float gForceVertical = 0.0f;
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
};

std::vector<std::uint8_t> motion_packet(const Header& h, std::span<const MotionCar> cars);

// ---------------------------------------------------------------- session (1)

struct SessionInfo {
  std::uint8_t weather = 0;
  // Temperatures are signed, so values below zero are possible.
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

// The 29-byte header plus 724 bytes of body, of which the builder fills the first 19.
inline constexpr std::size_t kSessionPacketSize = 753;

// Passing another size yields a cut or overlong packet, for trying out how a reader treats a wrong
// length.
std::vector<std::uint8_t> session_packet(const Header& h, const SessionInfo& s, std::size_t size = kSessionPacketSize);

// ---------------------------------------------------------------- lap data (2)

struct LapDataCar {
  std::uint32_t lastLapTimeInMS = 0;
  std::uint32_t currentLapTimeInMS = 0;
  // Holds just the part below a minute. Set it together with the minutes, preferably through
  // set_sector1, because 16 bits end at 65535 ms.
  std::uint16_t sector1TimeMSPart = 0;
  std::uint8_t sector1TimeMinutesPart = 0;
  std::uint16_t sector2TimeMSPart = 0;
  std::uint8_t sector2TimeMinutesPart = 0;
  std::uint16_t deltaToCarInFrontMSPart = 0;
  std::uint8_t deltaToCarInFrontMinutesPart = 0;
  std::uint16_t deltaToRaceLeaderMSPart = 0;
  std::uint8_t deltaToRaceLeaderMinutesPart = 0;
  // Distances are floats and may be negative, which the writer passes on unchanged.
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
    // Splits into whole minutes and the rest: 75432 ms gives 1 and 15432. Both parts are set each
    // time, so an earlier value leaves nothing behind. Minutes fit a byte up to 255.
    sector1TimeMinutesPart = static_cast<std::uint8_t>(ms / 60000);
    sector1TimeMSPart = static_cast<std::uint16_t>(ms % 60000);
  }
  void set_sector2(std::uint32_t ms) {
    // Same split as for sector 1. The two sectors are independent, and the current lap time is not
    // updated from them.
    sector2TimeMinutesPart = static_cast<std::uint8_t>(ms / 60000);
    sector2TimeMSPart = static_cast<std::uint16_t>(ms % 60000);
  }
};

std::vector<std::uint8_t> lap_data_packet(const Header& h, std::span<const LapDataCar> cars,
                                          std::uint8_t time_trial_pb_car_idx = 255,
                                          std::uint8_t time_trial_rival_car_idx = 255);

// ---------------------------------------------------------------- event (3)

inline constexpr std::size_t kEventPacketSize = 45;

// An event with its four-letter code and up to 12 detail bytes.
std::vector<std::uint8_t> event_packet(const Header& h, std::string_view code,
                                       std::span<const std::uint8_t> details = {});

// "SCAR": safety car type (0 none, 1 full, 2 virtual, 3 formation lap) and
// event type (0 deployed, 1 returning, 2 returned, 3 resume race).
std::vector<std::uint8_t> safety_car_event(const Header& h, std::uint8_t safety_car_type, std::uint8_t event_type);

// ---------------------------------------------------------------- participants (4)

struct ParticipantCar {
  std::uint8_t aiControlled = 1;
  // A byte here even though wide formats send 16 bits: 255 is then written as 255, with a zero
  // high byte.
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

// Set num_active_cars explicitly when the number matters to the reader; it is not taken from the
// length of cars.
std::vector<std::uint8_t> participants_packet(const Header& h, std::span<const ParticipantCar> cars,
                                              std::uint8_t num_active_cars = 20);

// ---------------------------------------------------------------- car setups (5)

struct SetupCar {
  // The zero defaults describe an empty entry, as used for cars the caller leaves out. Start from
  // example_setup() for a filled one.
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
  float rearLeftTyrePressure = 0.0f;
  float rearRightTyrePressure = 0.0f;
  float frontLeftTyrePressure = 0.0f;
  float frontRightTyrePressure = 0.0f;
  std::uint8_t ballast = 0;
  float fuelLoad = 0.0f;
};

// A typical dry setup.
SetupCar example_setup();

// The front wing value belongs to the packet, not to a car, so it is passed separately from the
// list.
std::vector<std::uint8_t> car_setups_packet(const Header& h, std::span<const SetupCar> cars,
                                            float next_front_wing_value = 0.0f);

// ---------------------------------------------------------------- car telemetry (6)

struct TelemetryCar {
  std::uint16_t speed = 0;  // km/h
  // Throttle, steer and brake are floats while the clutch is an integer, so the clutch needs a
  // different scale from its neighbours.
  float throttle = 0.0f;
  float steer = 0.0f;
  float brake = 0.0f;
  std::uint8_t clutch = 0;  // 0..100
  std::int8_t gear = 0;
  std::uint16_t engineRPM = 0;
  std::uint8_t drs = 0;
  std::uint8_t revLightsPercent = 0;
  std::uint16_t revLightsBitValue = 0;
  std::array<std::uint16_t, 4> brakesTemperature{};       // RL, RR, FL, FR
  std::array<std::uint8_t, 4> tyresSurfaceTemperature{};  // RL, RR, FL, FR
  std::array<std::uint8_t, 4> tyresInnerTemperature{};    // RL, RR, FL, FR
  std::uint16_t engineTemperature = 0;
  std::array<float, 4> tyresPressure{};  // RL, RR, FL, FR
  std::array<std::uint8_t, 4> surfaceType{};
};

std::vector<std::uint8_t> car_telemetry_packet(const Header& h, std::span<const TelemetryCar> cars,
                                               std::uint8_t mfd_panel_index = 255);

// ---------------------------------------------------------------- car status (7)

struct StatusCar {
  std::uint8_t tractionControl = 0;
  std::uint8_t antiLockBrakes = 0;
  // This and the other nonzero defaults also reach the packet for cars that were not supplied.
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

std::vector<std::uint8_t> car_status_packet(const Header& h, std::span<const StatusCar> cars);

// ---------------------------------------------------------------- car damage (10)

struct DamageCar {
  std::array<float, 4> tyresWear{};  // RL, RR, FL, FR, percent
  std::array<std::uint8_t, 4> tyresDamage{};
  std::array<std::uint8_t, 4> brakesDamage{};
  // Setting these has no effect on a 2024 packet, which leaves the four bytes out.
  std::array<std::uint8_t, 4> tyreBlisters{};  // from format 2025
  // Written byte for byte in index order, so the caller decides which value sits at which
  // position.
  std::array<std::uint8_t, 18> other{};        // wings, floor, engine wear, flags
};

std::vector<std::uint8_t> car_damage_packet(const Header& h, std::span<const DamageCar> cars);

// ---------------------------------------------------------------- session history (11)

struct HistoryLap {
  // Zero means no time: the lap is still written, but the search for the best lap passes over it.
  std::uint32_t lapTimeInMS = 0;
  // The sector times are taken as given; nothing checks that they add up to the lap time.
  std::uint32_t sector1Ms = 0;  // written as ms part + minutes part
  std::uint32_t sector2Ms = 0;
  std::uint32_t sector3Ms = 0;
  std::uint8_t lapValidBitFlags = 0x0F;  // bit 0 lap, bits 1-3 sectors
};

struct HistoryStint {
  // Applies to stints the caller passes in. Stint slots left unused are written as zeros instead.
  std::uint8_t endLap = 255;
  std::uint8_t tyreActualCompound = 16;
  std::uint8_t tyreVisualCompound = 16;
};

// 29 header bytes, 7 single bytes, 100 laps of 14 bytes and 8 stints of 3 make 1460. The builder
// does not resize at the end, so its loops have to produce exactly this length.
inline constexpr std::size_t kSessionHistoryPacketSize = 1460;

// `numLaps` defaults to the number of laps given (capped at 100 entries written).
std::vector<std::uint8_t> session_history_packet(const Header& h, std::uint8_t car_idx,
                                                 std::span<const HistoryLap> laps,
                                                 std::optional<std::uint8_t> num_laps = std::nullopt,
                                                 std::span<const HistoryStint> stints = {});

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
  // A default set counts as valid with a lap time of zero; clear this to describe a set that does
  // not exist.
  std::uint8_t valid = 1;
};

// The three sets share one type, so the compiler will not notice swapped arguments; they are
// written in parameter order.
std::vector<std::uint8_t> time_trial_packet(const Header& h, const TimeTrialSet& player_session_best,
                                            const TimeTrialSet& personal_best, const TimeTrialSet& rival);

// A packet of an id the decoder does not read (final classification, lobby,
// tyre sets, motion ex, lap positions), with the given body size.
std::vector<std::uint8_t> opaque_packet(const Header& h, std::uint8_t packet_id, std::size_t body_size);

}  // namespace velomark::f1_packets
