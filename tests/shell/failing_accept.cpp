/*
 * Defines accept and accept4 in the test program, so calls bound to those names come here first.
 * Each asks one shared counter whether to fail; if so, the time is noted and -1 is returned with
 * errno set, without touching the socket. Otherwise the call goes on to the next definition, which
 * dlsym looks up once.
 */
#include "failing_accept.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace velomark::test {
namespace {

std::atomic<int> failures_left{0};
std::mutex times_mu;
std::vector<std::chrono::steady_clock::time_point> times;

// True when this call is to fail (errno is set).
bool take_failure() {
  int left = failures_left.load();
  while (left > 0) {
    // A lost exchange reloads left, so each failure is taken once: with 1 left and two threads,
    // one fails and the other sees 0 and goes through.
    if (failures_left.compare_exchange_weak(left, left - 1)) {
      std::lock_guard lk(times_mu);
      times.push_back(std::chrono::steady_clock::now());
      errno = EMFILE;
      return true;
    }
  }
  return false;
}

}  // namespace

void fail_next_accepts(int n) {
  {
    std::lock_guard lk(times_mu);
    times.clear();
  }
  failures_left = n;
}

std::vector<std::chrono::steady_clock::time_point> failed_accept_times() {
  std::lock_guard lk(times_mu);
  return times;
}

}  // namespace velomark::test

extern "C" int accept(int fd, sockaddr* __restrict addr, socklen_t* __restrict len) {
  if (velomark::test::take_failure()) return -1;
  using Fn = int (*)(int, sockaddr*, socklen_t*);
  static const Fn kReal = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "accept"));
  return kReal(fd, addr, len);
}

extern "C" int accept4(int fd, sockaddr* __restrict addr, socklen_t* __restrict len, int flags) {
  if (velomark::test::take_failure()) return -1;
  using Fn = int (*)(int, sockaddr*, socklen_t*, int);
  static const Fn kReal = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "accept4"));
  return kReal(fd, addr, len, flags);
}
