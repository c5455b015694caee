#pragma once
// Lines for the recorder log from threads other than the telemetry processor (the cloud sync). The
// processor moves them into the log at its next once-a-second tick.
#include <cstddef>
#include <string>
#include <vector>

namespace velomark {

// Notes waiting beyond this many drop the oldest: the log itself keeps no more.
inline constexpr std::size_t kRecorderNotesKept = 30;

// Queues one message (without the time: the log stamps it when it takes it).
void post_recorder_note(std::string message);
// Takes every queued message, oldest first.
std::vector<std::string> take_recorder_notes();

}  // namespace velomark
