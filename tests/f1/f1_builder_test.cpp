// The packet builder's whole-lap streams and capture files, as the end-to-end
// tests and benchmarks rely on them.

#include <gtest/gtest.h>

#include <filesystem>

#include "listener/capture_format.h"
#include "packets/capture_writer.h"
#include "packets/f1_session.h"
#include "support/temp_dir.h"
#include "telemetry/f1/f1_source.h"

namespace velomark {
namespace {

namespace fp = f1_packets;

// At 20 Hz a tick lasts 50 ms. The 500 ms tail runs into lap 3, which is needed because a lap's
// time is first reported once the next lap has begun.
fp::SessionPlan two_laps() {
  fp::SessionPlan plan;
  plan.trackLengthM = 1000;
  plan.rateHz = 20;
  plan.laps = fp::timed_laps({12345, 11111});
  plan.tailMs = 500;
  return plan;
}

TEST(F1Builder, LapStreamDecodesToTheGamesLapTimes) {
  const auto packets = fp::generate_all(two_laps());
  F1Source src;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;  // (lap number, last lap ms) at each new lap
  std::uint32_t lap = 0;
  std::uint32_t frames = 0;
  for (const auto& p : packets) {
    ASSERT_TRUE(src.accepts(p.bytes));
    const auto f = src.decode(p.bytes);
    // Packets other than car telemetry update the decoder but yield no frame.
    if (!f) continue;
    ++frames;
    EXPECT_EQ(f->track, "Spa-Francorchamps");
    EXPECT_LE(f->lapDistance, 1000.0f);
    // The counter starts at 0, so lap 1 is recorded too, with last lap 0.
    if (f->lapNumber != lap) {
      changes.emplace_back(f->lapNumber, f->lastLapMs);
      lap = f->lapNumber;
    }
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{1, 0}, {2, 12345}, {3, 11111}};
  EXPECT_EQ(changes, expected);
  // 23956 ms / 50 gives 479 whole ticks, plus the one at time 0: 480 frames.
  EXPECT_EQ(frames, (12345u + 11111u + 500u) / 50u + 1u);  // one telemetry packet per tick
}

TEST(F1Builder, CaptureFileRoundTrip) {
  const auto packets = fp::generate_all(two_laps());
  // A folder of its own: test runs side by side must not write the same file.
  const test::TempDir dir;
  const auto path = dir.path() / "two-laps.xvcap";
  {
    // The writer's scope ends before the file is read back, so its destructor has run by then.
    packets::CaptureWriter w(path);
    ASSERT_TRUE(w.ok());
    for (const auto& p : packets) w.write(p.bytes, p.atMs);
  }
  const auto read = read_capture_file(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->cut_short);
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(read->records.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(read->records[i].bytes, packets[i].bytes);
    EXPECT_EQ(read->records[i].ms, packets[i].atMs);
  }
}

TEST(F1Builder, RealPacketSizes) {
  struct Case {
    std::uint16_t format;
    std::size_t motion, lap, participants, setups, telemetry, status, damage;
  };
  // The sizes follow from a 29-byte header, 22 car entries and any trailer: motion is 29 + 22 * 60
  // = 1349. Damage entries grow from 42 to 46 bytes in 2025, hence 953 and 1041.
  const Case cases[] = {
      {2024, 1349, 1285, 1350, 1133, 1352, 1239, 953},
      {2025, 1349, 1285, 1284, 1133, 1352, 1239, 1041},
  };
  // The car lists passed in are empty, yet the packets must have full length, so the builder has
  // to fill all car slots itself.
  for (const Case& c : cases) {
    fp::Header h;
    h.format = c.format;
    EXPECT_EQ(fp::motion_packet(h, {}).size(), c.motion);
    EXPECT_EQ(fp::lap_data_packet(h, {}).size(), c.lap);
    EXPECT_EQ(fp::participants_packet(h, {}).size(), c.participants);
    EXPECT_EQ(fp::car_setups_packet(h, {}).size(), c.setups);
    EXPECT_EQ(fp::car_telemetry_packet(h, {}).size(), c.telemetry);
    EXPECT_EQ(fp::car_status_packet(h, {}).size(), c.status);
    EXPECT_EQ(fp::car_damage_packet(h, {}).size(), c.damage);
    EXPECT_EQ(fp::session_packet(h, {}).size(), 753u);
    EXPECT_EQ(fp::event_packet(h, "SSTA").size(), 45u);
    EXPECT_EQ(fp::session_history_packet(h, 0, {}).size(), 1460u);
    EXPECT_EQ(fp::time_trial_packet(h, {}, {}, {}).size(), 101u);
  }
}

}  // namespace
}  // namespace velomark
