#pragma once
// Lines for the recorder log from threads other than the telemetry processor (the cloud sync). The
// processor moves them into the log at its next once-a-second tick.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velomark {

// Notes waiting beyond this many drop the oldest: the log itself keeps no more.
inline constexpr std::size_t kRecorderNotesKept = 30;

class RecorderNotes {
 public:
  // Queues one message (without the time: the log stamps it when it takes it).
  void post(std::string message);
  // Takes every queued message, oldest first.
  std::vector<std::string> take();

 private:
  std::mutex mu_;  // held only to queue or take; nothing else is locked meanwhile
  std::deque<std::string> notes_;
};

}  // namespace velomark
