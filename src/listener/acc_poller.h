#pragma once
// Body of the "acc-shared-memory" thread: copies the three ACC pages into pseudo-packets and sends
// each new live update on the packet channel.
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "telemetry/acc/acc_layout.h"

namespace velomark {

// Sends one packet; false once the receiver is gone.
using AccPacketSink = std::function<bool(std::vector<uint8_t>)>;

struct AccPageNames {
  std::string physics{acc::kPhysicsPage};
  std::string graphics{acc::kGraphicsPage};
  std::string statics{acc::kStaticPage};
};

class AccPoller {
 public:
  static constexpr std::chrono::milliseconds kRetryDelay{3000};
  static constexpr std::chrono::milliseconds kPollDelay{16};
  // How often mapped objects are checked for having been deleted or re-created by the game.
  static constexpr std::chrono::milliseconds kRecheckEvery{3000};

  explicit AccPoller(AccPacketSink sink, AccPageNames names = {});

  // One cycle; answers how long to sleep before the next, or nothing when the poller must end.
  std::optional<std::chrono::milliseconds> step();
  bool mapped() const { return pages_.has_value(); }
  void set_recheck_interval(std::chrono::milliseconds every) { recheck_every_ = every; }
  uint64_t packets_sent() const { return sent_; }

 private:
  struct Pages {
    SharedMemoryReader physics, graphics, statics;
  };
  AccPacketSink sink_;
  AccPageNames names_;
  std::optional<Pages> pages_;
  int32_t last_sent_id_ = INT32_MIN;
  uint64_t sent_ = 0;
  std::chrono::milliseconds recheck_every_ = kRecheckEvery;
  std::chrono::steady_clock::time_point next_recheck_{};
};

// Runs the poller until a send fails.
void run_acc_poller(AccPacketSink sink);

}  // namespace velomark
