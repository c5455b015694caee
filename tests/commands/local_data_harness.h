#pragma once
// Runs the local data commands the way the bridge does: through a dispatcher with the command
// bodies registered, against a seeded (or empty) database file.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/local_data_commands.h"
#include "commands/seed_fixture.h"
#include "common/channel.h"
#include "core/sync_wake.h"

namespace velomark::test {

class LocalDataHarness {
 public:
  explicit LocalDataHarness(bool seeded = true)
      : db(open_fixture_db(dir, seeded)),
        state(make_app_state(db, dir.path().string())),
        dispatcher(nullptr, [s = state] { return s; }) {
    register_local_data_commands(dispatcher);
  }

  CommandAnswer run(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    DispatchOutcome out = dispatcher.invoke(CommandRequest{"main", cmd, std::move(args)}, Responder{});
    if (!out.handled || !out.answer) return CommandAnswer::error("<not answered>");
    return *out.answer;
  }

  TempDir dir;
  DbHandlePtr db;
  std::shared_ptr<AppState> state;
  Dispatcher dispatcher;
};

// The process-wide sync wake-up channel, claimed on first use. It can be set only once per process:
// when another test of this program claimed it first (whole-program runs; ctest runs every test in
// a process of its own), wake-ups cannot be observed and the counts are not checked.
inline Receiver<SyncWake>* wake_receiver() {
  static Receiver<SyncWake>* rx = []() -> Receiver<SyncWake>* {
    auto [tx, r] = make_channel<SyncWake>();
    if (!set_sync_wake_sender(std::move(tx))) return nullptr;
    return new Receiver<SyncWake>(std::move(r));
  }();
  return rx;
}

// Wake-ups sent since the last call (the commands send them before they answer); -1 when they
// cannot be observed in this process.
inline int take_wakes() {
  Receiver<SyncWake>* rx = wake_receiver();
  if (!rx) return -1;
  int n = 0;
  while (rx->try_recv()) ++n;
  return n;
}

// Checks the number of wake-ups since the last take_wakes() when they can be observed.
#define EXPECT_WAKES(n)                                    \
  do {                                                     \
    const int wakes_seen = ::velomark::test::take_wakes(); \
    if (wakes_seen >= 0) {                                 \
      EXPECT_EQ(wakes_seen, (n));                          \
    }                                                      \
  } while (0)

// Pins the C library's time zone (a POSIX TZ text such as "UTC0" or "<+03>-3") while in scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace velomark::test
