/*
 * Calls the bodies of the listener commands directly, without the dispatcher, against a temporary
 * database and a listener slot. The slot starts empty, which stands for a program without a
 * running intake; start() fills it with a real listener on free UDP ports. Tests then compare the
 * answer with the stored port setting, the status and the capture files. Readers report their bind
 * from their own threads, so checks on bound ports either wait or accept both states.
 */
#include "commands/listener_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/settings.h"
#include "support/intake.h"

namespace velomark {
namespace {

using test::free_udp_port;
using test::RecordingApp;
using test::TempDir;
using test::wait_until;

// The full status text in its exact member order. It serves both as the literal answer without a
// listener and as the base for the status of a fresh one.
constexpr const char* kInitialStatus =
    R"j({"ports":[],"bound":[],"errors":[],"game":null,"adapter":null,"packetsPerSec":0,"lastPacketAt":null,)j"
    R"j("sessionId":null,"lapsRecorded":0,"currentLapSamples":0,"framesPerSec":0,"unrecognizedPerSec":0,)j"
    R"j("lastUnrecognized":null,"probe":null,"recorderLog":[],"capturePath":null,"capturePackets":0})j";

// dir_ comes first because data_dir_ and db_ are built from it, and so it is destroyed after them.
// listener_ is declared after db_ and app_ and is therefore released before them.
class ListenerCommandsTest : public ::testing::Test {
 protected:
  // The slot's lock is held until the function returns, so commands can take it afterwards. It
  // returns void because ASSERT_TRUE needs that, and a failed assert leaves only this helper, not
  // the test.
  void start(std::vector<std::uint16_t> ports) {
    auto slot = listener_.lock();
    ASSERT_TRUE(slot);
    **slot = std::make_shared<ListenerControl>(
        start_listeners(app_, db_, std::make_shared<CrossThreadState>(), std::move(ports)));
  }
  // Reads the database rather than the status, so a test can tell a stored list from a running
  // one. No value means the setting was never written.
  std::optional<std::string> stored_ports() {
    auto conn = db_->lock();
    return get_setting(conn->conn(), kSettingUdpPorts);
  }
  // Error texts are not JSON, so a failed answer gives a null value instead of a parse exception.
  // The ordered type keeps members as written, which the order checks rely on.
  nlohmann::ordered_json ok_json(const CommandAnswer& a) {
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? nlohmann::ordered_json::parse(a.text) : nlohmann::ordered_json();
  }

  TempDir dir_;
  std::string data_dir_ = dir_.path().string();
  DbHandlePtr db_ = test::open_test_db(dir_);
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  ListenerSlot listener_;
  std::atomic<bool> close_to_tray_{true};
};

TEST_F(ListenerCommandsTest, GetStatusWithoutListenerAnswersTheInitialRecord) {
  const auto a = get_status_body(listener_);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text, kInitialStatus);
}

TEST_F(ListenerCommandsTest, FreshGetStatusHasTheMemberOrderAndInitialValues) {
  const auto port = free_udp_port();
  start({port});
  const auto j = ok_json(get_status_body(listener_));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ports", "bound", "errors", "game", "adapter", "packetsPerSec",
                                            "lastPacketAt", "sessionId", "lapsRecorded", "currentLapSamples",
                                            "framesPerSec", "unrecognizedPerSec", "lastUnrecognized", "probe",
                                            "recorderLog", "capturePath", "capturePackets"}));
  auto expected = nlohmann::ordered_json::parse(kInitialStatus);
  // The configured ports are known at once, whereas the bound ones depend on the reader's
  // progress.
  expected["ports"] = {port};
  // The reader may or may not have reported its bind yet.
  expected["bound"] = j["bound"];
  EXPECT_EQ(j, expected);
  // Copying bound into the expectation made that comparison empty, so its two possible values are
  // checked here.
  EXPECT_TRUE(j["bound"].empty() || j["bound"] == nlohmann::ordered_json::array({port}));
}

TEST_F(ListenerCommandsTest, SetUdpPortsKeepsUsablePortsSortedOnceAndStoresThem) {
  // The literal list from the settings page; without a running intake it is stored only.
  const std::vector<std::uint16_t> asked{80, 5300, 5300, 20777};
  // 80 is too low and the second 5300 is a duplicate, which leaves two ports.
  EXPECT_EQ(usable_ports(asked), (std::vector<std::uint16_t>{5300, 20777}));
  const auto a = set_udp_ports_body(*db_, listener_, asked);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Only available in the desktop app");
  // The list is stored although the answer is an error: saving comes before the check for a
  // running intake.
  EXPECT_EQ(stored_ports(), "5300,20777");

  // With a running intake, on free ports: readers restart on the new list.
  auto p1 = free_udp_port();
  auto p2 = free_udp_port();
  // The result is sorted upwards, so p1 has to be the smaller one for the expectations below.
  if (p1 > p2) std::swap(p1, p2);
  start({free_udp_port()});
  // A low port, a duplicate and a wrong order in one list, so all three rules act on the way to a
  // restart.
  const std::vector<std::uint16_t> asked2{80, p2, p2, p1};
  const auto j = ok_json(set_udp_ports_body(*db_, listener_, asked2));
  EXPECT_EQ(j["ports"], nlohmann::ordered_json::array({p1, p2}));
  EXPECT_TRUE(j["errors"].empty());
  EXPECT_EQ(stored_ports(), std::to_string(p1) + "," + std::to_string(p2));
  // The new readers bind in their own time, so the status is polled until both ports appear.
  ASSERT_TRUE(wait_until([&] {
    auto s = ok_json(get_status_body(listener_));
    return s["bound"] == nlohmann::ordered_json::array({p1, p2});
  }));
}

TEST_F(ListenerCommandsTest, UsablePortsBoundaries) {
  // 1023 and 1024 lie on either side of the lower limit; 65535 is the largest value the type can
  // hold.
  const std::vector<std::uint16_t> asked{65535, 1023, 0, 1024, 1024};
  EXPECT_EQ(usable_ports(asked), (std::vector<std::uint16_t>{1024, 65535}));
  EXPECT_EQ(join_ports(usable_ports(asked)), "1024,65535");
}

TEST_F(ListenerCommandsTest, OnlyLowPortsAreRefusedAndNothingChanges) {
  const auto port = free_udp_port();
  start({port});
  // An empty list gets the same refusal as one that filtering leaves empty.
  for (const auto& asked : {std::vector<std::uint16_t>{80, 443}, std::vector<std::uint16_t>{}}) {
    const auto a = set_udp_ports_body(*db_, listener_, asked);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Provide at least one port between 1024 and 65535");
  }
  EXPECT_EQ(stored_ports(), std::nullopt);
  // The old reader list is still in place, so the refusal comes before any restart.
  EXPECT_EQ(ok_json(get_status_body(listener_))["ports"], nlohmann::ordered_json::array({port}));
}

// One thread per port: a list longer than 16 usable ports is refused before anything is stored.
TEST_F(ListenerCommandsTest, MoreThanSixteenPortsAreRefusedAndNothingChanges) {
  const auto port = free_udp_port();
  start({port});
  std::vector<std::uint16_t> asked;
  for (std::uint16_t p = 40000; p < 41000; ++p) asked.push_back(p);
  const auto a = set_udp_ports_body(*db_, listener_, asked);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Provide at most 16 ports");
  EXPECT_EQ(stored_ports(), std::nullopt);
  EXPECT_EQ(ok_json(get_status_body(listener_))["ports"], nlohmann::ordered_json::array({port}));
  // Sixteen, with duplicates and low ports left out, is fine.
  asked.resize(16);
  // Now 18 entries, of which filtering leaves 16: the limit counts usable ports, not those asked
  // for.
  asked.push_back(40000);
  asked.push_back(80);
  EXPECT_TRUE(set_udp_ports_body(*db_, listener_, asked).ok);
}

TEST_F(ListenerCommandsTest, BrokenLocksAnswerThePoisonedText) {
  start({free_udp_port()});
  // The listener slot is still intact here, so this answer comes from the database lock alone.
  db_->poison();
  const std::vector<std::uint16_t> asked{free_udp_port()};
  auto a = set_udp_ports_body(*db_, listener_, asked);
  EXPECT_EQ(a.text, "poisoned lock: another task failed inside");

  listener_.poison();
  // All three answers are computed before the loop starts, each needing the slot that was just
  // broken.
  for (const auto& answer : {get_status_body(listener_), get_settings_body(listener_, data_dir_, close_to_tray_),
                             set_capture_body(listener_, data_dir_, true)}) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
  }
}

TEST_F(ListenerCommandsTest, BrokenStatusLockIsReportedByGetStatus) {
  start({free_udp_port()});
  {
    auto slot = listener_.lock();
    (**slot)->status->poison();
  }
  const auto a = get_status_body(listener_);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "poisoned lock: another task failed inside");
}

TEST_F(ListenerCommandsTest, GetSettingsAnswersPortsDataFolderAndCloseToTray) {
  auto j = ok_json(get_settings_body(listener_, data_dir_, close_to_tray_));
  // Comparing the dumped text also fixes the member order; without a listener the port list is
  // empty, not null.
  EXPECT_EQ(j.dump(),
            nlohmann::ordered_json(
                {{"udpPorts", nlohmann::ordered_json::array()}, {"dataDir", data_dir_}, {"closeToTray", true}})
                .dump());
  const auto port = free_udp_port();
  start({port});
  // The flag is read on each call, so the next answer shows the change.
  close_to_tray_ = false;
  j = ok_json(get_settings_body(listener_, data_dir_, close_to_tray_));
  EXPECT_EQ(j["udpPorts"], nlohmann::ordered_json::array({port}));
  EXPECT_EQ(j["closeToTray"], false);
}

TEST_F(ListenerCommandsTest, SetCaptureOpensANewFileEachTimeAndClosesOnFalse) {
  auto a = set_capture_body(listener_, data_dir_, true);
  EXPECT_EQ(a.text, "Only available in the desktop app");

  start({free_udp_port()});
  // Stopping when no capture is open is not an error.
  const auto none = set_capture_body(listener_, data_dir_, false);
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.text, "null");

  const auto first = ok_json(set_capture_body(listener_, data_dir_, true));
  // Called while the first capture is still open, so it has to close that one and pick a different
  // name, even this soon after.
  const auto second = ok_json(set_capture_body(listener_, data_dir_, true));
  ASSERT_TRUE(first.is_string());
  ASSERT_TRUE(second.is_string());
  EXPECT_NE(first, second);
  const std::filesystem::path p1 = first.get<std::string>();
  EXPECT_EQ(p1.parent_path(), dir_.path() / "captures");
  EXPECT_TRUE(p1.filename().string().starts_with("capture-"));
  EXPECT_EQ(p1.extension(), ".xvcap");
  // Eight bytes are just the file header, as no packet was sent. Data still held in a buffer would
  // make the file shorter.
  EXPECT_EQ(test::read_bytes(p1).size(), 8u);  // closed and flushed by the second call

  // The status names the open capture as soon as the command answers, not a tick later.
  EXPECT_EQ(ok_json(get_status_body(listener_))["capturePath"], second);

  const auto off = set_capture_body(listener_, data_dir_, false);
  EXPECT_EQ(off.text, "null");
  EXPECT_TRUE(ok_json(get_status_body(listener_))["capturePath"].is_null());
  // Read only after the capture was switched off, so the header has reached the disk.
  const auto file = test::read_bytes(second.get<std::string>());
  EXPECT_EQ(std::string(file.begin(), file.end()), "XVCAP001");
}

}  // namespace
}  // namespace velomark
