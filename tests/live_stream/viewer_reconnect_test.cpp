#include "live_stream/viewer_reconnect.h"

#include <gtest/gtest.h>

#include <vector>

namespace velomark {
namespace {

using namespace std::chrono_literals;
using Clock = ViewerReconnect::Clock;

// One opening and how it went, on a made-up clock: each step's opening completes at `open` ms and
// fails, or stays connected for `lasted` ms; the test checks the wait the pace asks for afterwards.
struct Step {
  int open;
  bool failed;
  int lasted;
  bool frames;
  int wait;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(ViewerReconnect, OpeningsFollowHowConnectionsEnded) {
  // The program's own schedule: pauses 3 s doubling to 30 s, openings 1 s apart, 5 s holds.
  const LiveViewerSchedule schedule;
  const Case cases[] = {
      {"a relay that sends a frame and closes: one quick reconnect, then doubling pauses up to the cap",
       {{0, false, 5, true, 995},
        {1000, false, 5, true, 3000},
        {4005, false, 5, true, 6000},
        {10010, false, 5, true, 12000},
        {22015, false, 5, true, 24000},
        {46020, false, 5, true, 30000},
        {76025, false, 5, true, 30000}}},
      {"a relay that closes before any frame: pauses from the first end",
       {{0, false, 5, false, 3000}, {3005, false, 5, false, 6000}}},
      {"failed openings double the pause",
       {{0, true, 0, false, 3000}, {3000, true, 0, false, 6000}, {9000, true, 0, false, 12000}}},
      {"a connection that held starts afresh: the next end reconnects at once, and one short one quickly",
       {{0, false, 5, true, 995},
        {1000, false, 5, true, 3000},
        {4005, false, 60'000, false, 0},
        {64005, false, 200, true, 800},
        {65005, false, 5, true, 3000}}},
      {"a failure after a held connection pauses for the first step only",
       {{0, false, 60'000, true, 0}, {60000, true, 0, false, 3000}, {63000, true, 0, false, 6000}}},
  };
  for (const auto& c : cases) {
    ViewerReconnect pace(schedule);
    const Clock::time_point t0{};
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const auto opened = t0 + std::chrono::milliseconds(s.open);
      Clock::duration wait{};
      if (s.failed) {
        wait = pace.failed(opened);
      } else {
        pace.connected(opened);
        wait = pace.ended(opened + std::chrono::milliseconds(s.lasted), s.frames);
      }
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count(), s.wait)
          << c.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace velomark
