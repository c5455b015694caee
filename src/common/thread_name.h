#pragma once
#include <string_view>

namespace velomark {

// Full thread names as the program knows them; the OS may get a shortened form.
inline constexpr std::string_view kThreadTelemetryProcessor = "telemetry-processor";
inline constexpr std::string_view kThreadAccSharedMemory = "acc-shared-memory";
inline constexpr std::string_view kThreadCloudSync = "cloud-sync";
inline constexpr std::string_view kThreadLiveStream = "live-stream";
inline constexpr std::string_view kThreadUdpPrefix = "udp-";

// Names the calling thread. Linux keeps at most 15 bytes, so longer names are cut;
// a failure to name is ignored (it never matters for correctness).
void set_thread_name(std::string_view full_name);

}  // namespace velomark
