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
        dispatcher(nullptr, [s = state] { return s; }),
        wakes(claim_wakes(*state)) {
    register_local_data_commands(dispatcher);
  }

  // Wake-ups sent since the last call (the commands send them before they answer).
  int take_wakes() {
    int n = 0;
    while (wakes.try_recv()) ++n;
    return n;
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
  Receiver<SyncWake> wakes;

 private:
  // The state's sync wake-ups come here, as they go to the sync worker in the program.
  static Receiver<SyncWake> claim_wakes(AppState& s) {
    auto [tx, rx] = make_channel<SyncWake>();
    (void)s.shared->sync_wake_sender.set(std::move(tx));
    return std::move(rx);
  }
};

// Checks the number of wake-ups the harness's commands sent since its last take_wakes().
#define EXPECT_WAKES(harness, n) EXPECT_EQ((harness).take_wakes(), (n))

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
