/*
 * Copies the three ACC shared-memory pages into one packet per cycle and hands it to a sink when
 * the game is live and the physics packet id has changed. The run loop calls step, which opens the
 * pages when none are held, drops them once any has gone stale, and answers how long to sleep. An
 * empty answer, given when the sink refuses a packet, ends the loop.
 */
#include "listener/acc_poller.h"

#include <cstring>
#include <span>
#include <thread>

#include "common/thread_name.h"

namespace velomark {

AccPoller::AccPoller(AccPacketSink sink, AccPageNames names) : sink_(std::move(sink)), names_(std::move(names)) {}

std::optional<std::chrono::milliseconds> AccPoller::step() {
  const auto now = std::chrono::steady_clock::now();
  if (pages_ && now >= next_recheck_) {
    next_recheck_ = now + recheck_every_;
    // The game deletes its objects when it quits and makes new ones when it starts again:
    // reading the old ones would never show the new session.
    if (!pages_->physics.still_current() || !pages_->graphics.still_current() || !pages_->statics.still_current())
      pages_.reset();
  }
  // Pages are kept only when all three open. If the last one fails, the readers already opened go
  // out of scope and the next try, 3000 ms later, starts over.
  if (!pages_) {
    auto physics = SharedMemoryReader::open(names_.physics);
    if (!physics) return kRetryDelay;
    auto graphics = SharedMemoryReader::open(names_.graphics);
    if (!graphics) return kRetryDelay;
    auto statics = SharedMemoryReader::open(names_.statics);
    if (!statics) return kRetryDelay;
    pages_.emplace(Pages{std::move(*physics), std::move(*graphics), std::move(*statics)});
    next_recheck_ = now + recheck_every_;
  }

  std::vector<uint8_t> packet(acc::kPacketBytes);
  std::memcpy(packet.data(), acc::kMagic.data(), acc::kMagic.size());
  pages_->physics.read(std::span(packet).subspan(acc::kPhysicsOffset, acc::kPhysicsBytes));
  pages_->graphics.read(std::span(packet).subspan(acc::kGraphicsOffset, acc::kGraphicsBytes));
  pages_->statics.read(std::span(packet).subspan(acc::kStaticOffset, acc::kStaticBytes));

  int32_t status = 0;
  int32_t packet_id = 0;
  std::memcpy(&status, packet.data() + acc::kGraphicsOffset + acc::graphics::kStatus, 4);
  std::memcpy(&packet_id, packet.data() + acc::kPhysicsOffset + acc::physics::kPacketId, 4);
  // Tested for a change, not for growth, so an id that starts over still counts as new: after
  // 5000, an id of 3 is sent.
  if (status == acc::kStatusLive && packet_id != last_sent_id_) {
    if (!sink_(std::move(packet))) {
      pages_.reset();
      return std::nullopt;
    }
    last_sent_id_ = packet_id;
    ++sent_;
  }
  return kPollDelay;
}

void run_acc_poller(AccPacketSink sink) {
  set_thread_name(kThreadAccSharedMemory);
  AccPoller poller(std::move(sink));
  while (auto delay = poller.step()) std::this_thread::sleep_for(*delay);
}

}  // namespace velomark
