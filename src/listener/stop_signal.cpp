/*
 * The atomic flag holds the answer; the eventfd only cuts a poll() short, so wait_for rechecks the
 * flag after waking.
 */
#include "listener/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace velomark {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopSignal::~StopSignal() { ::close(fd_); }

void StopSignal::request() {
  // Only the first caller goes on to write, and the flag is set first, so a woken waiter finds it
  // true.
  if (flag_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  // The counter stays non-zero (nobody reads it), so the fd stays readable for every waiter.
  (void)!::write(fd_, &one, sizeof one);
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) const {
  if (requested()) return true;
  pollfd p{fd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!requested()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than 1 ms left truncates to 0 and ends the wait; a negative value would block poll()
    // indefinitely.
    if (left.count() <= 0) break;
    (void)::poll(&p, 1, static_cast<int>(left.count()));
  }
  return requested();
}

}  // namespace velomark
