// F1 end to end through the intake: built packets of whole laps go through the
// packet channel (or real UDP) into the processor with the real F1 source, the
// real recorder and a database file; the saved laps, events and status are checked.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <thread>

#include "listener/listener_control.h"
#include "listener/packet_processor.h"
#include "packets/f1_session.h"
#include "packets/udp_sender.h"
#include "support/intake.h"
#include "telemetry/f1/f1_source.h"

namespace velomark {
namespace {

namespace fp = f1_packets;
using test::RecordingApp;
using test::TempDir;
using test::wait_until;

// Short laps keep the test quick; the recorder needs 10 s and 50 samples.
fp::SessionPlan three_laps() {
  fp::SessionPlan plan;  // F1 24 at 60 Hz
  plan.trackId = 26;     // Zandvoort
  plan.trackLengthM = 1200;
  plan.sessionType = 12;
  plan.laps = fp::timed_laps({10512, 10347, 10999}, 3456, 3789);
  return plan;
}

struct StoredLap {
  std::int64_t lapNumber, lapTimeMs;
  std::optional<std::int64_t> s1, s2, s3;
  bool valid;
  std::string kind, source;
  std::optional<std::string> setup, compound;
  std::optional<double> fuelStart, fuelEnd;
  std::string game, track, car, sessionType;
};

std::vector<StoredLap> stored_laps(DbHandle& db) {
  std::vector<StoredLap> out;
  auto g = db.lock();
  EXPECT_TRUE(g.ok());
  auto st = g->conn().prepare(
      "SELECT l.lap_number, l.lap_time_ms, l.sector1_ms, l.sector2_ms, l.sector3_ms, l.valid, l.kind, l.source, "
      "l.setup, l.tyre_compound, l.fuel_start, l.fuel_end, s.game, s.track, s.car, s.session_type "
      "FROM laps l JOIN sessions s ON s.id = l.session_id ORDER BY l.id");
  while (st.step()) {
    out.push_back(StoredLap{st.column_int64(0), st.column_int64(1), st.column_opt_int64(2), st.column_opt_int64(3),
                            st.column_opt_int64(4), st.column_int64(5) == 1, st.column_text(6), st.column_text(7),
                            st.column_opt_text(8), st.column_opt_text(9), st.column_opt_double(10),
                            st.column_opt_double(11), st.column_text(12), st.column_text(13), st.column_text(14),
                            st.column_text(15)});
  }
  return out;
}

void expect_two_flying_laps(DbHandle& db, const fp::SessionPlan& plan) {
  const auto laps = stored_laps(db);
  ASSERT_EQ(laps.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const StoredLap& l = laps[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(l.lapNumber, static_cast<std::int64_t>(i + 1));
    // The game's lastLapTimeInMS, to the millisecond.
    EXPECT_EQ(l.lapTimeMs, plan.laps[i].lapTimeMs);
    EXPECT_EQ(l.s1, 3456);
    EXPECT_EQ(l.s2, 3789);
    EXPECT_EQ(l.s3, static_cast<std::int64_t>(plan.laps[i].lapTimeMs) - 3456 - 3789);
    EXPECT_TRUE(l.valid);
    EXPECT_EQ(l.kind, "flying");
    EXPECT_EQ(l.source, "player");
    ASSERT_TRUE(l.setup);
    const auto setup = nlohmann::json::parse(*l.setup);
    EXPECT_EQ(setup["frontWing"], 24);
    EXPECT_EQ(setup["frontCamber"], -3.5);
    EXPECT_EQ(setup["tyrePressures"], nlohmann::json::parse("[23.0,23.0,21.5,21.5]"));
    EXPECT_EQ(l.compound, "Soft");
    ASSERT_TRUE(l.fuelStart && l.fuelEnd);
    EXPECT_GT(*l.fuelStart, *l.fuelEnd);
    EXPECT_EQ(l.game, "f1_24");
    EXPECT_EQ(l.track, "Zandvoort");
    EXPECT_EQ(l.car, "McLaren");
    EXPECT_EQ(l.sessionType, "Sprint Shootout");
  }
}

// The window heard of both laps, in order, with the game's times.
void expect_two_lap_events(const RecordingApp& app, const fp::SessionPlan& plan) {
  const auto lap_events = app.events("velomark://lap");
  ASSERT_EQ(lap_events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto j = nlohmann::json::parse(lap_events[i].payload);
    EXPECT_EQ(j["lapNumber"], i + 1);
    EXPECT_EQ(j["lapTimeMs"], plan.laps[i].lapTimeMs);
    EXPECT_EQ(j["sector1Ms"], 3456);
    EXPECT_EQ(j["source"], "player");
    EXPECT_EQ(j["kind"], "flying");
  }
}

class F1Processor : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = make_channel<RawPacket>();
    tx_ = std::move(tx);
    db_ = test::open_test_db(dir_);
    ProcessorContext ctx{app_, std::move(rx), db_, status_, capture_, {}, {}, held_, shared_};
    thread_ = std::thread(packet_processing_thread, std::move(ctx));
  }
  void TearDown() override {
    tx_ = PacketSender();
    thread_.join();
  }
  ListenerStatus status() { return test::read_status(*status_); }
  // Keeps telemetry packets coming (as the game does while it runs) until the status shows `cond`.
  bool status_shows(const fp::SessionPlan& plan, const std::function<bool(const ListenerStatus&)>& cond) {
    fp::Header h;
    h.format = plan.format;
    h.sessionUid = plan.sessionUid;
    return wait_until([&] {
      tx_.send(fp::car_telemetry_packet(h, {}));
      return cond(status());
    });
  }

  // Another program takes the database's write lock and keeps it until it rolls back.
  Connection lock_database() {
    Connection other = Connection::open(dir_.file("velomark.sqlite"), kDbOpenFlags);
    other.exec("BEGIN EXCLUSIVE");
    return other;
  }
  // Waits until lap 2 is held behind lap 1, which the database did not take.
  ListenerStatus wait_lap_two_held() {
    return test::wait_status(*status_, [](const ListenerStatus& st) {
      for (const auto& line : st.recorderLog)
        if (line.ends_with("|Lap 2 waiting: an earlier lap is not saved yet")) return true;
      return false;
    });
  }

  TempDir dir_;
  DbHandlePtr db_;
  std::optional<HeldLapSettings> held_;
  // This test's own: the held-laps hand-over and the packet count among them.
  CrossThreadStatePtr shared_ = std::make_shared<CrossThreadState>();
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  StatusCellPtr status_ = std::make_shared<StatusCell>();
  CaptureCellPtr capture_ = std::make_shared<CaptureCell>();
  PacketSender tx_;
  std::thread thread_;
};

TEST_F(F1Processor, ThreeLapsSaveTwoFlyingLapsWithTheGamesTimes) {
  const fp::SessionPlan plan = three_laps();
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) {
    ASSERT_TRUE(tx_.send(RawPacket(p.begin(), p.end())));
    ++sent;
  });
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() >= 2; }));
  ASSERT_TRUE(status_shows(plan, [](const ListenerStatus& s) { return s.game.has_value() && s.lapsRecorded == 2; }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  expect_two_flying_laps(*db_, plan);

  expect_two_lap_events(*app_, plan);
  // One frame event per 33 ms at most, however fast the packets came.
  const auto frames = app_->events("velomark://frame");
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(static_cast<double>(frames.size()), seconds * 1000.0 / 33.0 + 1.0);
  const auto frame = nlohmann::json::parse(frames.front().payload);
  EXPECT_EQ(frame["game"], "f1_24");
  EXPECT_EQ(frame["sessionUid"], "5eed0f1a2b3c4d5e");

  const ListenerStatus s = status();
  EXPECT_EQ(s.game, GameId::F1_24);
  EXPECT_EQ(s.adapter, std::string(kF1SourceName));
  ASSERT_TRUE(s.probe);
  EXPECT_EQ(s.probe->track, "Zandvoort");
  EXPECT_TRUE(s.sessionId.has_value());
  bool saw_saved = false;
  for (const auto& line : s.recorderLog) saw_saved |= line.ends_with("|Lap 2 saved: 0:10.347");
  EXPECT_TRUE(saw_saved) << status_to_json(s);
  EXPECT_GT(sent, 3u * 630u * 4u);
}

// Time Trial: the first lap-data packets after leaving the garage still say "in garage", with the pit
// flag set and the garage's place along the lap. Lap 1 is a flying lap all the same, from the line.
TEST_F(F1Processor, LapDrivenFromTheGarageIsAFlyingLapFromTheLine) {
  const fp::SessionPlan plan = three_laps();
  fp::Header h;
  h.format = plan.format;
  h.sessionUid = plan.sessionUid;
  std::vector<fp::LapDataCar> cars(22);
  std::vector<fp::TelemetryCar> telemetry(22);
  const auto send_frame = [&] {
    ASSERT_TRUE(tx_.send(fp::lap_data_packet(h, cars)));
    ASSERT_TRUE(tx_.send(fp::car_telemetry_packet(h, telemetry)));
  };
  fp::LapDataCar& me = cars[0];
  me.currentLapNum = 1;
  me.driverStatus = 0;
  me.pitStatus = 1;
  me.lapDistance = 78.0f;
  for (int i = 0; i < 5; ++i) send_frame();
  // The run-up to the line.
  me.driverStatus = 3;
  me.pitStatus = 0;
  for (float d = -400.0f; d < 0.0f; d += 25.0f) {
    me.lapDistance = d;
    send_frame();
  }
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) { tx_.send(RawPacket(p.begin(), p.end())); });
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() >= 2; }));
  expect_two_flying_laps(*db_, plan);

  auto g = db_->lock();
  ASSERT_TRUE(g.ok());
  auto st = g->conn().prepare("SELECT trace FROM laps WHERE lap_number = 1");
  ASSERT_TRUE(st.step());
  const auto trace = nlohmann::json::parse(st.column_text(0));
  ASSERT_FALSE(trace["d"].empty());
  EXPECT_LT(trace["d"][0].get<double>(), 25.0);
}

// Mid-session, another sender's F1 header with its own session id and a random datagram of Forza's
// length arrive: the session being recorded keeps every lap with the game's times.
TEST_F(F1Processor, StrayDatagramsFromAnotherSenderLoseNoLap) {
  const fp::SessionPlan plan = three_laps();
  const PacketSenderId game = packet_sender_of(0xC0000207, 20777);
  const PacketSenderId stranger = packet_sender_of(0xC0000208, 40000);
  fp::Header other;
  other.format = 2025;
  other.sessionUid = 0x0BADC0FFEEull;
  std::mt19937 rng(25);
  std::size_t n = 0;
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t at_ms) {
    RawPacket packet(p.begin(), p.end());
    packet.sender = game;
    ASSERT_TRUE(tx_.send(std::move(packet)));
    if (at_ms < 12000 || ++n % 97 != 0) return;
    const auto spoofed = fp::car_telemetry_packet(other, {});
    RawPacket a(spoofed.begin(), spoofed.end());
    a.sender = stranger;
    RawPacket b(324);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(rng());
    b.sender = stranger;
    ASSERT_TRUE(tx_.send(std::move(a)));
    ASSERT_TRUE(tx_.send(std::move(b)));
  });
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() >= 2; }));
  expect_two_flying_laps(*db_, plan);
  const ListenerStatus s = test::wait_status(*status_, [](const ListenerStatus& st) { return st.lapsRecorded == 2; });
  ASSERT_TRUE(s.lastUnrecognized);
  EXPECT_NE(s.lastUnrecognized->find(" bytes, starts "), std::string::npos);
  EXPECT_NE(s.lastUnrecognized->find(", from 192.0.2.8:40000 while 192.0.2.7:20777 is being recorded"),
            std::string::npos)
      << *s.lastUnrecognized;
  std::size_t sessions = 0;
  for (const auto& line : s.recorderLog) sessions += line.find("|New ") != std::string::npos;
  EXPECT_EQ(sessions, 1u) << status_to_json(s);
}

// Retries at every status tick (once a second) instead of every few seconds.
class F1ProcessorQuickRetry : public F1Processor {
 protected:
  void SetUp() override {
    HeldLapSettings quick;
    quick.retryEvery = std::chrono::milliseconds(200);
    held_ = quick;
    F1Processor::SetUp();
  }
};

// Another program holds the database's write lock while both laps end: the intake goes on decoding
// every packet, and once the lock is gone both laps are stored with the game's times and announced.
TEST_F(F1ProcessorQuickRetry, LapsEndedWhileAnotherProgramLocksTheDatabaseAreStoredLater) {
  Connection other = lock_database();
  const fp::SessionPlan plan = three_laps();
  const std::uint64_t before = shared_->intake.processed_packets.load();
  std::uint64_t sent = 0;
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) {
    ASSERT_TRUE(tx_.send(RawPacket(p.begin(), p.end())));
    ++sent;
  });
  // Every packet is decoded while the lock is still held, the laps' ends included.
  ASSERT_TRUE(wait_until([&] { return shared_->intake.processed_packets.load() - before >= sent; }));
  const ListenerStatus held = wait_lap_two_held();
  EXPECT_EQ(held.lapsRecorded, 0u);
  EXPECT_TRUE(app_->events("velomark://lap").empty());
  EXPECT_FALSE(app_->events("velomark://frame").empty());

  other.exec("ROLLBACK");
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() >= 2; }));
  expect_two_flying_laps(*db_, plan);
  expect_two_lap_events(*app_, plan);
  const ListenerStatus s = test::wait_status(*status_, [](const ListenerStatus& st) { return st.lapsRecorded == 2; });
  bool saw_late = false;
  for (const auto& line : s.recorderLog) saw_late |= line.find("|Lap 1 saved: 0:10.512 (written ") != std::string::npos;
  EXPECT_TRUE(saw_late) << status_to_json(s);
}

// No retry comes due during the test: only the program's end can write the held laps.
class F1ProcessorProgramEnd : public F1Processor {
 protected:
  void SetUp() override {
    HeldLapSettings never;
    never.retryEvery = std::chrono::hours(1);
    held_ = never;
    F1Processor::SetUp();
  }
};

TEST_F(F1ProcessorProgramEnd, ProgramEndWritesTheHeldLapsBeforeItGoes) {
  Connection other = lock_database();
  const fp::SessionPlan plan = three_laps();
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) {
    ASSERT_TRUE(tx_.send(RawPacket(p.begin(), p.end())));
  });
  wait_lap_two_held();
  other.exec("ROLLBACK");
  shared_->held_laps_at_exit.finish(std::chrono::seconds(60));
  expect_two_flying_laps(*db_, plan);
  EXPECT_EQ(app_->events("velomark://lap").size(), 2u);
}

TEST_F(F1Processor, OfficialResultsCorrectASavedLap) {
  fp::SessionPlan plan = three_laps();
  plan.laps[0].officialLapTimeMs = 11057;  // the game added a 545 ms penalty ...
  plan.laps[0].officialValid = false;      // ... and judged the lap invalid
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) { tx_.send(RawPacket(p.begin(), p.end())); });
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() >= 3; }));
  ASSERT_TRUE(status_shows(plan, [](const ListenerStatus& s) {
    for (const auto& line : s.recorderLog) {
      if (line.ends_with("|Lap 1 corrected from game results: 0:10.512 \xE2\x86\x92 0:11.057, now invalid, sectors"))
        return true;
    }
    return false;
  })) << status_to_json(status());

  const auto laps = stored_laps(*db_);
  ASSERT_EQ(laps.size(), 2u);
  EXPECT_EQ(laps[0].lapTimeMs, 11057);
  EXPECT_FALSE(laps[0].valid);
  EXPECT_EQ(laps[0].s3, 11057 - 3456 - 3789);
  EXPECT_EQ(laps[1].lapTimeMs, plan.laps[1].lapTimeMs);
  EXPECT_TRUE(laps[1].valid);
  // Saved lap 1, its correction, then saved lap 2; the correction is announced once.
  const auto events = app_->events("velomark://lap");
  ASSERT_EQ(events.size(), 3u);
  const auto corrected = nlohmann::json::parse(events[1].payload);
  EXPECT_EQ(corrected["lapNumber"], 1);
  EXPECT_EQ(corrected["lapTimeMs"], 11057);
  EXPECT_EQ(corrected["valid"], false);
}

TEST_F(F1Processor, TimeTrialGhostLapsAreStored) {
  fp::SessionPlan plan = three_laps();
  plan.sessionType = 18;
  plan.format = 2025;
  fp::GhostPlan pb;
  pb.personalBest = true;
  pb.carIndex = 1;
  pb.name = "Player";
  pb.teamId = 8;
  pb.lapTimeMs = 10111;
  pb.sectorMs = {3300, 3400, 3411};
  fp::GhostPlan rival;
  rival.personalBest = false;
  rival.carIndex = 2;
  rival.name = "Max";
  rival.teamId = 2;
  rival.lapTimeMs = 10222;
  rival.sectorMs = {3333, 3444, 3445};
  plan.ghosts = {pb, rival};
  fp::generate(plan, [&](std::span<const std::uint8_t> p, std::uint32_t) { tx_.send(RawPacket(p.begin(), p.end())); });
  ASSERT_TRUE(status_shows(plan, [](const ListenerStatus& s) { return s.lapsRecorded == 2; }));
  ASSERT_TRUE(wait_until([&] { return stored_laps(*db_).size() >= 4; }));

  const auto laps = stored_laps(*db_);
  std::size_t pb_laps = 0, rival_laps = 0;
  for (const StoredLap& l : laps) {
    if (l.source == "pb_ghost") {
      ++pb_laps;
      EXPECT_EQ(l.lapTimeMs, 10111);
      EXPECT_EQ(l.s3, 3411);
      EXPECT_EQ(l.game, "f1_25");
    } else if (l.source == "rival") {
      ++rival_laps;
      EXPECT_EQ(l.lapTimeMs, 10222);
    }
  }
  // Each ghost lap is stored once, however many laps the ghost drives.
  EXPECT_EQ(pb_laps, 1u);
  EXPECT_EQ(rival_laps, 1u);
  const ListenerStatus s = status();
  bool pb_line = false, rival_line = false;
  for (const auto& line : s.recorderLog) {
    pb_line |= line.ends_with("|PB ghost lap saved: 0:10.111");
    rival_line |= line.ends_with("|Rival Max lap saved: 0:10.222");
  }
  EXPECT_TRUE(pb_line && rival_line) << status_to_json(s);
}

// Real UDP, paced as the game sends it (60 Hz, here three times faster than
// real time to keep the test short).
TEST(F1Listener, ThreeLapsOverUdpIntoTheRunningIntake) {
  TempDir dir;
  auto db = test::open_test_db(dir);
  auto app = std::make_shared<RecordingApp>();
  const std::uint16_t port = test::free_udp_port();
  ListenerControl control = start_listeners(app, db, std::make_shared<CrossThreadState>(), {port});
  ASSERT_TRUE(wait_until([&] {
    auto s = control.status->lock();
    return s && !(*s)->bound.empty();
  }));

  const fp::SessionPlan plan = three_laps();
  constexpr double kSpeedUp = 3.0;
  packets::UdpSender udp(port);
  const auto start = std::chrono::steady_clock::now();
  fp::send_at_pace(plan, udp, kSpeedUp);
  ASSERT_TRUE(wait_until([&] { return app->events("velomark://lap").size() >= 2; }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  expect_two_flying_laps(*db, plan);

  const auto frames = app->events("velomark://frame").size();
  EXPECT_GT(frames, 0u);
  EXPECT_LE(static_cast<double>(frames), seconds * 1000.0 / 33.0 + 1.0);
  EXPECT_GE(static_cast<double>(frames), seconds * 10.0) << "frames are published continuously";

  ListenerStatus s;
  ASSERT_TRUE(wait_until([&] {
    fp::Header h;
    h.sessionUid = plan.sessionUid;
    udp.send(fp::car_telemetry_packet(h, {}));
    auto cell = control.status->lock();
    if (!cell) return false;
    s = **cell;
    return s.game.has_value() && s.adapter.has_value();
  }));
  EXPECT_EQ(s.game, GameId::F1_24);
  EXPECT_EQ(s.adapter, std::string(kF1SourceName));
  EXPECT_EQ(s.lapsRecorded, 2u);
}

}  // namespace
}  // namespace velomark
