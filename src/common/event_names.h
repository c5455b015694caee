#pragma once
// Every event the program emits to its windows. web/src/lib/contract.ts holds the same list under
// the same keys; the contract_check test fails when the two differ.
#include <array>
#include <string_view>

namespace velomark {

inline constexpr std::string_view kEventFrame = "velomark://frame";
inline constexpr std::string_view kEventLap = "velomark://lap";
inline constexpr std::string_view kEventStatus = "velomark://status";
inline constexpr std::string_view kEventCloud = "velomark://cloud";
inline constexpr std::string_view kEventLiveFrame = "velomark://live-frame";
inline constexpr std::string_view kEventLiveSource = "velomark://live-source";
inline constexpr std::string_view kEventUpdateProgress = "velomark://update-progress";
// Sent to one window only: the browser frontend asks its page to close.
inline constexpr std::string_view kEventCloseWindow = "velomark://close-window";

struct EventInfo {
  std::string_view key;  // the web side's name for it
  std::string_view name;
};

inline constexpr auto kEventTable = std::to_array<EventInfo>({
    {"frame", kEventFrame},
    {"lap", kEventLap},
    {"status", kEventStatus},
    {"cloud", kEventCloud},
    {"liveFrame", kEventLiveFrame},
    {"liveSource", kEventLiveSource},
    {"updateProgress", kEventUpdateProgress},
    {"closeWindow", kEventCloseWindow},
});

}  // namespace velomark
