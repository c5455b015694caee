#include <gtest/gtest.h>

#include <vector>

#include "cloud/sync_worker.h"
#include "core/recorder_notes.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

using fake::ScriptedAnswer;

// A trace the cloud refuses for good must not keep the laps after it from going up.
class TraceRefusals : public test::CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    add_laps();
  }
  void add_laps() {
    add_session(1);
    for (int n = 1; n <= 10; ++n) add_lap(n, 1, R"({"d":[)" + std::to_string(n) + R"(.0],"t":[0]})");
  }
  std::string trace_route(int lap) const { return "PUT /api/laps/" + lap_uuid(lap) + "/trace"; }
  static ScriptedAnswer refusal(int status) {
    ScriptedAnswer a;
    a.status = status;
    a.body = "no";
    return a;
  }
  nlohmann::json last_event() { return nlohmann::json::parse(app_->events().back().payload); }

  fake::FakeCloud server_;
};

TEST_F(TraceRefusals, AfterThreePassesTheRefusedLapIsSetAsideAndTheRestGoesUp) {
  link(server_.url());
  server_.set_route(trace_route(3), refusal(413));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    cloud_sync_attempt(*cloud_);
    EXPECT_EQ(last_event()["error"], "cloud answered 413: ") << attempt;
    EXPECT_EQ(server_.traces().count(lap_uuid(4)), 0u) << attempt;
  }
  EXPECT_TRUE(shared_->recorder_notes.take().empty());

  cloud_sync_attempt(*cloud_);
  auto traces = server_.traces();
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(traces.count(lap_uuid(n)), n == 3 ? 0u : 1u) << n;
  const std::string refused = "1 lap was refused by the cloud: 413 Payload Too Large (lap 3 at Monza)";
  EXPECT_EQ(last_event()["error"], refused);
  EXPECT_TRUE(last_event()["lastSyncAt"].is_number());
  EXPECT_EQ(last_event()["pending"], 1);
  EXPECT_EQ(shared_->recorder_notes.take(),
            std::vector<std::string>{"Lap 3 at Monza not uploaded: the cloud refused its trace 3 times (413 Payload "
                                     "Too Large); it is sent again when the lap changes"});
  // Its row is the recorder's as before: still there, not marked as uploaded.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM laps WHERE id = 3 AND synced_at < updated_at"), 1);

  // Set aside: not sent again, and still told about.
  server_.clear_requests();
  cloud_sync_attempt(*cloud_);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(last_event()["error"], refused);

  // A change of the lap offers it again.
  server_.clear_scripts();
  exec("UPDATE laps SET updated_at = updated_at + 1 WHERE id = 3");
  cloud_sync_attempt(*cloud_);
  EXPECT_EQ(server_.traces().count(lap_uuid(3)), 1u);
  EXPECT_TRUE(last_event()["error"].is_null());
  EXPECT_EQ(last_event()["pending"], 0);
}

// What lap 3's trace gets on successive passes (0: the lap changes before the next pass), and
// whether the laps after it went up by the end.
TEST_F(TraceRefusals, OnlyTheSameLastingRefusalThreeTimesSetsALapAside) {
  struct Case {
    const char* name;
    std::vector<int> steps;
    bool set_aside;
  };
  const Case cases[] = {
      {"413 three times", {413, 413, 413}, true},
      {"422 three times", {422, 422, 422}, true},
      {"another status in between", {413, 400, 413}, false},
      {"the lap changed in between", {413, 0, 413, 413}, false},
      {"server errors", {500, 500, 500}, false},
      {"too many requests", {429, 429, 429}, false},
      {"a time-out answer", {408, 408, 408}, false},
  };
  link(server_.url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM laps; DELETE FROM sessions; DELETE FROM settings WHERE key = 'sync_refused_traces'");
    add_laps();
    server_.clear_store();
    server_.clear_scripts();
    for (int step : c.steps) {
      if (step == 0) {
        exec("UPDATE laps SET updated_at = updated_at + 1 WHERE id = 3");
        continue;
      }
      server_.script(trace_route(3), refusal(step));
      (void)pass_to(server_.url());
    }
    EXPECT_EQ(server_.traces().count(lap_uuid(4)), c.set_aside ? 1u : 0u);
  }
}

}  // namespace
}  // namespace velomark
