#pragma once
// Byte layout of the ACC pseudo-packet: the magic followed by copies of the game's
// physics, graphics and static shared-memory pages.
#include <cstddef>
#include <string_view>

namespace velomark::acc {

inline constexpr std::string_view kMagic = "XVACCSHM";
inline constexpr std::size_t kPhysicsBytes = 800;
inline constexpr std::size_t kGraphicsBytes = 1588;
inline constexpr std::size_t kStaticBytes = 784;
inline constexpr std::size_t kPhysicsOffset = 8;
inline constexpr std::size_t kGraphicsOffset = kPhysicsOffset + kPhysicsBytes;  // 808
inline constexpr std::size_t kStaticOffset = kGraphicsOffset + kGraphicsBytes;  // 2396
inline constexpr std::size_t kPacketBytes = kStaticOffset + kStaticBytes;       // 3180

// Page names; the platform layer turns them into its own object names.
inline constexpr std::string_view kPhysicsPage = "acpmf_physics";
inline constexpr std::string_view kGraphicsPage = "acpmf_graphics";
inline constexpr std::string_view kStaticPage = "acpmf_static";

inline constexpr int kStatusLive = 2;

// Field offsets inside their page.
namespace physics {
inline constexpr std::size_t kPacketId = 0, kThrottle = 4, kBrake = 8, kFuel = 12, kGear = 16, kRpm = 20, kSteer = 24,
                             kSpeedKmh = 28, kAccX = 44, kAccZ = 52, kTyreCoreTemp = 152, kBrakeTemp = 348,
                             kClutch = 364, kCurrentMaxRpm = 588;
}
namespace graphics {
inline constexpr std::size_t kStatus = 4, kSessionType = 8, kCompletedLaps = 132, kPosition = 136, kCurrentTimeMs = 140,
                             kLastTimeMs = 144, kBestTimeMs = 148, kIsInPit = 160, kCurrentSectorIndex = 164,
                             kTyreCompound = 176, kNormalizedCarPosition = 248, kActiveCars = 252,
                             kCarCoordinates = 256, kCarId = 976, kPlayerCarId = 1216, kIsInPitLane = 1236,
                             kSessionIndex = 1320, kIsValidLap = 1408;
inline constexpr std::size_t kCarSlots = 60;
}  // namespace graphics
namespace statics {
inline constexpr std::size_t kCarModel = 68, kTrack = 134, kMaxRpm = 412;
}
inline constexpr std::size_t kTextUnits = 33;

}  // namespace velomark::acc
