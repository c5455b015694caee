/*
 * Runs packet_processing_thread on a real thread with a scripted source and a scripted recorder,
 * and watches what comes out. Packets go in through tx_, the source turns them into frames, and
 * the recorder callback makes laps from those frames. Results are read from the status cell, the
 * recorded app events and the shared cross-thread state. The processor runs alongside the test, so
 * a test waits for a condition that proves its packets were handled before it compares values.
 * Dropping tx_ is what ends the thread.
 */
#include "listener/packet_processor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/intake.h"

namespace velomark {
namespace {

using test::RecordingApp;
using test::TempDir;
using test::wait_until;

// Packets starting with 0xAB: byte 1 says what decode does (0 no frame, 1 a frame, 2 throw).
// Byte 2 is the number of laps the scripted recorder saves for that frame.
class ScriptedSource : public TelemetrySource {
 public:
  std::string_view name() const noexcept override { return "Scripted source"; }
  // The size test comes first and guarantees three bytes, so decode can read p[1] and p[2]
  // unchecked. A packet such as 00 01 02 is refused and ends up as unrecognized.
  bool accepts(PacketBytes p) const noexcept override { return p.size() >= 3 && p[0] == 0xAB; }
  std::optional<TelemetryFrame> decode(PacketBytes p) override {
    if (p[1] == 2) throw std::runtime_error("bad packet");
    if (p[1] == 0) return std::nullopt;
    TelemetryFrame f;
    f.game = GameId::ForzaMotorsport;
    // The packet's size becomes part of the session id, so a test can tell which packet a frame
    // came from: 13 bytes give "s-13".
    f.sessionUid = "s-" + std::to_string(p.size());
    f.lapNumber = 2;
    f.speedKph = 100.0f;
    f.gear = -1;
    // Carries byte 2 to the recorder callback, which sees the frame but not the packet.
    f.lapDistance = static_cast<float>(p[2]);
    return f;
  }
};

// The size must be at least 3, as bytes 0 to 2 are written without a check.
RawPacket packet(std::uint8_t what, std::uint8_t laps = 0, std::size_t size = 12) {
  RawPacket p(size, 0);
  p[0] = 0xAB;
  p[1] = what;
  p[2] = laps;
  return p;
}

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = make_channel<RawPacket>();
    tx_ = std::move(tx);
    // The members are filled by position, so their order must match ProcessorContext. The sources
    // are passed as a function that builds them, not as a finished list.
    ProcessorContext ctx{app_,
                         std::move(rx),
                         db_,
                         status_,
                         capture_,
                         [] {
                           SourceList s;
                           s.push_back(std::make_unique<ScriptedSource>());
                           return s;
                         },
                         [this](RecorderState&, const TelemetryFrame& f) {
                           // A lapDistance of 3 gives three laps. Ids go on counting across
                           // frames, so the first lap of a test has id 1.
                           std::vector<LapRecord> laps;
                           for (int i = 0; i < static_cast<int>(f.lapDistance); ++i) {
                             LapRecord lap;
                             lap.id = ++lap_ids_;
                             lap.source = "player";
                             lap.kind = "flying";
                             laps.push_back(lap);
                           }
                           return laps;
                         },
                         {},
                         shared_};
    // The context is moved because it owns the receiving end of the channel.
    thread_ = std::thread(packet_processing_thread, std::move(ctx));
  }
  void TearDown() override {
    // This must come before the join, which would otherwise wait forever. The join in turn must
    // finish before the fixture goes away, as the recorder callback uses this object.
    tx_ = PacketSender();  // last sender gone: the loop ends
    thread_.join();
  }

  ListenerStatus status() { return test::read_status(*status_); }
  // Waits for a status event for which `cond` holds and answers it.
  ListenerStatus wait_status(const std::function<bool(const ListenerStatus&)>& cond) {
    return test::wait_status(*status_, cond);
  }

  TempDir dir_;
  // Needs dir_ to be declared above it: the database is opened inside that folder and released
  // before the folder object is destroyed.
  DbHandlePtr db_ = test::open_test_db(dir_);
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  StatusCellPtr status_ = std::make_shared<StatusCell>();
  CaptureCellPtr capture_ = std::make_shared<CaptureCell>();
  // This test's own: the live values, the sync wake-up and the recorder notes the processor uses.
  CrossThreadStatePtr shared_ = std::make_shared<CrossThreadState>();
  // A reference into shared_, so it has to be declared after it.
  LiveValues& live_ = shared_->live;
  PacketSender tx_;
  std::thread thread_;
  std::atomic<std::int64_t> lap_ids_{0};
};

TEST_F(ProcessorTest, FailingDecodeIsLoggedAndTheNextPacketsAreHandled) {
  // The 17 bytes reappear in the log line, which ties that line to this packet.
  ASSERT_TRUE(tx_.send(packet(2, 0, 17)));
  ASSERT_TRUE(tx_.send(packet(1)));
  // Only the second packet can supply a probe, so once it shows, the failing one before it has
  // been dealt with.
  const auto s = wait_status([](const ListenerStatus& s) { return s.probe.has_value(); });
  ASSERT_EQ(s.recorderLog.size(), 1u);
  EXPECT_TRUE(s.recorderLog[0].ends_with("|Skipped a packet that could not be processed (17 bytes)"))
      << s.recorderLog[0];
  EXPECT_EQ(s.adapter, "Scripted source");
  EXPECT_EQ(s.game, GameId::ForzaMotorsport);
  EXPECT_EQ(s.probe->gear, -1);
  EXPECT_TRUE(s.lastPacketAt.has_value());
}

TEST_F(ProcessorTest, RecognisedPacketWithoutFrameSetsOnlyTheAdapter) {
  ASSERT_TRUE(tx_.send(packet(0)));
  // The adapter is set by a source accepting the packet, while game and probe need a decoded
  // frame.
  const auto s = wait_status([](const ListenerStatus& s) { return s.adapter.has_value(); });
  EXPECT_EQ(s.game, std::nullopt);
  EXPECT_EQ(s.probe, std::nullopt);
  EXPECT_EQ(s.framesPerSec, 0u);
  EXPECT_EQ(s.unrecognizedPerSec, 0u);
  EXPECT_GT(s.packetsPerSec, 0u);
}

TEST_F(ProcessorTest, QuietPeriodClearsGameAndAdapterButKeepsTheRest) {
  ASSERT_TRUE(tx_.send(RawPacket{0x00, 0x01, 0x02}));
  ASSERT_TRUE(tx_.send(packet(1)));
  // This wait is needed first: a fresh record also has packetsPerSec 0, so the next wait could
  // otherwise succeed before any packet was counted.
  wait_status([](const ListenerStatus& s) { return s.game.has_value() && s.adapter.has_value(); });
  const auto quiet = wait_status([](const ListenerStatus& s) { return s.packetsPerSec == 0; });
  EXPECT_EQ(quiet.game, std::nullopt);
  EXPECT_EQ(quiet.adapter, std::nullopt);
  EXPECT_TRUE(quiet.probe.has_value());
  EXPECT_EQ(quiet.lastUnrecognized, "3 bytes, starts 00 01 02");
  EXPECT_TRUE(quiet.lastPacketAt.has_value());
  EXPECT_TRUE(wait_until([&] {
    auto t = app_->tooltips();
    return !t.empty() && t.back() == "Velomark \u00b7 waiting for telemetry";
  }));
}

TEST_F(ProcessorTest, SavedLapsAreAnnouncedInOrderWithOneWakeUp) {
  auto [tx, wake] = make_channel<SyncWake>();
  // The sender has to be in place before the packet goes out, or the wake-up would have nowhere to
  // go.
  ASSERT_TRUE(shared_->sync_wake_sender.set(std::move(tx)));
  SyncWake w;
  ASSERT_TRUE(tx_.send(packet(1, 3)));
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() == 3; }));
  const auto laps = app_->events("velomark://lap");
  for (std::size_t i = 0; i < laps.size(); ++i)
    EXPECT_TRUE(laps[i].payload.starts_with("{\"id\":" + std::to_string(i + 1) + ",")) << laps[i].payload;
  // Three laps from one frame must give a single wake-up: the first receive gets it, and the
  // second must run into its timeout.
  EXPECT_EQ(wake.recv_timeout(std::chrono::seconds(5), w), RecvStatus::Ok);
  EXPECT_EQ(wake.recv_timeout(std::chrono::milliseconds(300), w), RecvStatus::Timeout);
}

TEST_F(ProcessorTest, TheTickCheckpointsWhatWasWrittenSoTheWalIsReused) {
  // The 2 MB blob makes the log's size easy to judge. A reused log stays near 2 MB, within the 10%
  // allowance, while an appended one would reach about 4 MB. A failed ASSERT in here leaves only
  // the lambda, not the test.
  const auto write = [&] {
    auto conn = db_->lock();
    ASSERT_TRUE(conn.ok());
    (*conn)->exec("CREATE TABLE IF NOT EXISTS filler (b BLOB); INSERT INTO filler VALUES (randomblob(2000000))");
  };
  const auto walBytes = [&] { return std::filesystem::file_size(dir_.file("velomark.sqlite") + "-wal"); };
  // Status events stand in for ticks. With 5 events seen so far, this waits until there are 7.
  const auto ticksAfter = [&](std::size_t n) {
    return wait_until([&] { return app_->events("velomark://status").size() >= n + 2; });
  };
  ASSERT_TRUE(ticksAfter(0));
  write();
  const auto oneWrite = walBytes();
  // The second tick from here began after the write: its checkpoint copied it, so the next write
  // starts the log over instead of appending.
  ASSERT_TRUE(ticksAfter(app_->events("velomark://status").size()));
  write();
  EXPECT_LE(walBytes(), oneWrite + oneWrite / 10);
}

RawPacket from(PacketSenderId sender, RawPacket p) {
  p.sender = sender;
  return p;
}

// The session belongs to the sender whose frames it records; another sender is heard only once
// that one has been silent for the hold time.
TEST_F(ProcessorTest, AnotherSenderIsIgnoredUntilTheRecordedOneFallsSilent) {
  const PacketSenderId a = packet_sender_of(0x7F000001, 5300);
  const PacketSenderId b = packet_sender_of(0x7F000001, 5301);
  ASSERT_TRUE(tx_.send(from(a, packet(1, 1))));
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() == 1; }));
  // This packet would yield a lap if it were accepted. It has to show up as unrecognized instead,
  // with both senders named.
  ASSERT_TRUE(tx_.send(from(b, packet(1, 1))));
  const auto ignored = wait_status([](const ListenerStatus& s) { return s.lastUnrecognized.has_value(); });
  EXPECT_EQ(*ignored.lastUnrecognized,
            "12 bytes, starts ab 01 01 00 00 00 00 00, from 127.0.0.1:5301 while 127.0.0.1:5300 is being recorded");
  // The same sender keeps being recorded.
  ASSERT_TRUE(tx_.send(from(a, packet(1, 1))));
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() == 2; }));

  // Waiting out the hold time is the behaviour under test, not a hope for timing.
  std::this_thread::sleep_for(kSenderHoldTime + std::chrono::milliseconds(100));
  ASSERT_TRUE(tx_.send(from(b, packet(1, 1))));
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() == 3; }));
  // Now `a` is the stranger.
  ASSERT_TRUE(tx_.send(from(a, packet(1, 1))));
  // Packets are handled in order, so when this one's lap arrives as the fourth, the packet from
  // `a` before it has already been passed over without a lap.
  ASSERT_TRUE(tx_.send(from(b, packet(1, 1))));
  ASSERT_TRUE(wait_until([&] { return app_->events("velomark://lap").size() == 4; }));
  wait_status([](const ListenerStatus& s) {
    return s.lastUnrecognized &&
           s.lastUnrecognized->ends_with("from 127.0.0.1:5300 while 127.0.0.1:5301 is being recorded");
  });
  EXPECT_EQ(app_->events("velomark://lap").size(), 4u);
}

TEST_F(ProcessorTest, FrameEventsAreLimitedAndFeedTheLiveMailbox) {
  live_.live_has_viewers.store(true);
  const auto before = std::chrono::steady_clock::now();
  // The sizes cycle through 12, 13 and 14, so the session id keeps changing and the event limit
  // has to hold across sessions as well.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(tx_.send(packet(1, 0, 12 + i % 3)));
  wait_status([](const ListenerStatus& s) { return s.framesPerSec > 0; });
  // Dividing this by 33 ms gives the allowed number of events, plus one for the first: 1000 ms
  // allow 30 + 1 = 31.
  const auto elapsed = std::chrono::steady_clock::now() - before;
  live_.live_has_viewers.store(false);

  const auto frames = app_->events("velomark://frame");
  ASSERT_GE(frames.size(), 1u);
  // At most one event per 33 ms however fast frames come.
  EXPECT_LE(frames.size(), 1 + static_cast<std::size_t>(elapsed / std::chrono::milliseconds(33)));
  EXPECT_TRUE(frames[0].payload.starts_with("{\"game\":\"forza_motorsport\",\"sessionUid\":\"s-"));
  EXPECT_GT(live_.last_frame_at_ms.load(), 0u);
  auto live = live_.latest_live_frame.take();
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->starts_with("{\"game\":\"forza_motorsport\""));
  // The status event follows the status cell's update: wait for it, not just for the cell.
  EXPECT_TRUE(wait_until([&] {
    for (const auto& e : app_->events("velomark://status"))
      if (e.payload.find("\"probe\":{\"game\":\"forza_motorsport\"") != std::string::npos) return true;
    return false;
  }));
}

// Packets taken in one wake-up publish their newest frame, not the first: a packet without a
// frame at the end leaves the one before it.
TEST_F(ProcessorTest, TheNewestFrameOfPacketsTakenTogetherIsPublished) {
  std::vector<RawPacket> batch;
  batch.push_back(packet(1, 0, 12));
  batch.push_back(packet(1, 0, 13));
  batch.push_back(packet(0, 0, 15));
  // send_all hands over the three packets together. Separate sends could be taken in separate
  // wake-ups, and "s-12" might then be published first.
  ASSERT_TRUE(tx_.send_all(batch));
  ASSERT_TRUE(wait_until([&] { return !app_->events("velomark://frame").empty(); }));
  // Waits for a counted status update as well, which gives a wrong second frame event time to show
  // up.
  wait_status([](const ListenerStatus& s) { return s.packetsPerSec > 0; });
  const auto frames = app_->events("velomark://frame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].payload.find("\"sessionUid\":\"s-13\""), std::string::npos) << frames[0].payload;
}

// Without a window listening to frames their text is written only for live viewers; the time of
// the last frame is kept either way, since the live stream reads it to tell that telemetry flows.
TEST_F(ProcessorTest, FrameTextOnlyForListenersOrViewers) {
  app_->set_unlistened({"velomark://frame"});
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(tx_.send(packet(1, 0, 12)));
  wait_status([](const ListenerStatus& s) { return s.framesPerSec > 0; });
  EXPECT_GT(live_.last_frame_at_ms.load(), 0u);
  // The mailbox must be empty although frames were decoded, as nobody asked for their text.
  EXPECT_FALSE(live_.latest_live_frame.take());

  live_.live_has_viewers.store(true);
  // Sends a new packet on each try, since the text is written when a frame arrives and not when a
  // viewer appears. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a lambda that returns
  // a value.
  ASSERT_TRUE(wait_until([&] {
    EXPECT_TRUE(tx_.send(packet(1, 0, 12)));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // past the 33 ms limit
    return live_.latest_live_frame.take().has_value();
  }));
  live_.live_has_viewers.store(false);
  EXPECT_TRUE(app_->events("velomark://frame").empty());
}

TEST_F(ProcessorTest, CaptureWriteFailureClosesTheCaptureAndLeavesOneLogLine) {
  // On Linux /dev/full opens normally but fails writes with "No space left on device", which gives
  // a write error without filling a disk.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  {
    // The inner scope gives the capture lock back before the packets are sent, as the processor
    // needs it to write them.
    auto cap = capture_->lock();
    ASSERT_TRUE(cap);
    **cap = OpenCapture{"/dev/full", std::make_unique<CaptureFileWriter>(fd), std::chrono::steady_clock::now(), 0};
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx_.send(packet(0, 0, 4000)));
  // Waiting for a packet count as well as the log line makes sure the record read here comes from
  // a counted update.
  const auto s = wait_status([](const ListenerStatus& s) { return !s.recorderLog.empty() && s.packetsPerSec > 0; });
  ASSERT_EQ(s.recorderLog.size(), 1u);
  EXPECT_TRUE(
      s.recorderLog[0].ends_with("|Capture stopped: could not write /dev/full: No space left on device (os error 28)"))
      << s.recorderLog[0];
  EXPECT_EQ(s.capturePath, std::nullopt);
  EXPECT_EQ(s.capturePackets, 0u);
  auto cap = capture_->lock();
  ASSERT_TRUE(cap);
  // The first star reaches the guard and the second the cell's content, which converts to false
  // when no capture is open.
  EXPECT_FALSE(**cap);
}

TEST_F(ProcessorTest, NotesFromOtherThreadsReachTheRecorderLog) {
  // No packet is sent in this test, so the processor has to pick up notes without traffic to wake
  // it.
  shared_->recorder_notes.post("Lap 3 at Monza not uploaded");
  const auto s = wait_status([](const ListenerStatus& s) { return !s.recorderLog.empty(); });
  ASSERT_EQ(s.recorderLog.size(), 1u);
  EXPECT_TRUE(s.recorderLog[0].ends_with("|Lap 3 at Monza not uploaded")) << s.recorderLog[0];
  // The processor has taken the note out of the shared list, so it cannot be logged a second time.
  EXPECT_TRUE(shared_->recorder_notes.take().empty());
}

TEST_F(ProcessorTest, BrokenCaptureLockCountsAsNoCapture) {
  // With this lock failing for good, the frame must still reach the status and no error may be
  // logged.
  capture_->poison();
  ASSERT_TRUE(tx_.send(packet(1)));
  const auto s = wait_status([](const ListenerStatus& s) { return s.probe.has_value(); });
  EXPECT_EQ(s.capturePath, std::nullopt);
  EXPECT_TRUE(s.recorderLog.empty());
}

}  // namespace
}  // namespace velomark
