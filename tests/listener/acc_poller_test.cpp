/*
 * Runs the shared memory poller one step at a time against real shared memory objects, with a
 * writer in the role of the game and a sink that collects the packets. Each step returns the delay
 * before the next one, or nothing when polling is over, so the tests need no thread and never
 * sleep. They cover the wait for the game, the filter on status and packet id, objects that are
 * too short, objects that vanish and return, and a sink that refuses a packet.
 */
#include "listener/acc_poller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "acc_shm/shm_writer.h"

namespace velomark {
namespace {

using acc::AccPages;

class AccPollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time off each other's
    // objects.
    const std::string base = "velomark_test_" + std::to_string(getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    names_ = {base + "_physics", base + "_graphics", base + "_static"};
    writer_ = std::make_unique<acc::AccShmWriter>(names_.physics, names_.graphics, names_.statics);
    // The sink reads `sink_open_` on every call, so a test can close it after the poller is built.
    poller_ = std::make_unique<AccPoller>(
        [this](std::vector<uint8_t> p) {
          sent_.push_back(std::move(p));
          return sink_open_;
        },
        names_);
  }
  void TearDown() override { writer_->remove(); }

  static AccPages page(int32_t id, int32_t status = acc::kStatusLive) {
    auto pg = AccPages::live();
    AccPages::put<int32_t>(pg.physics, acc::physics::kPacketId, id);
    AccPages::put<int32_t>(pg.graphics, acc::graphics::kStatus, status);
    return pg;
  }

  AccPageNames names_;
  std::unique_ptr<acc::AccShmWriter> writer_;
  std::unique_ptr<AccPoller> poller_;
  std::vector<std::vector<uint8_t>> sent_;
  bool sink_open_ = true;
};

TEST_F(AccPollerTest, RetriesEveryThreeSecondsWithoutTheGame) {
  EXPECT_EQ(poller_->step(), AccPoller::kRetryDelay);
  EXPECT_FALSE(poller_->mapped());
  // Index 0 is the physics page. One page isn't enough to map, so the poller keeps to the long
  // retry delay.
  writer_->resize(0, acc::kPhysicsBytes);  // only one of three pages exists
  EXPECT_EQ(poller_->step(), AccPoller::kRetryDelay);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AccPollerTest, SendsEachNewLiveUpdateOnce) {
  writer_->create();
  writer_->write(page(7, 0));
  EXPECT_EQ(poller_->step(), AccPoller::kPollDelay);
  EXPECT_TRUE(poller_->mapped());
  EXPECT_TRUE(sent_.empty());  // not live

  writer_->write(page(7));
  poller_->step();
  poller_->step();  // same physics id: dropped
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].size(), acc::kPacketBytes);
  EXPECT_EQ(std::memcmp(sent_[0].data(), "XVACCSHM", 8), 0);
  EXPECT_EQ(sent_[0], page(7).packet());

  // A spell of non-live status must not clear the last sent id: page 7 is dropped again on its
  // return, and page 8 brings the total to two.
  writer_->write(page(7, 0));
  poller_->step();
  writer_->write(page(7));
  poller_->step();  // back to live with the id already sent
  writer_->write(page(8));
  poller_->step();
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(AccPollerTest, TooSmallObjectIsNeverReadPastItsEnd) {
  writer_->create();
  writer_->write(page(1));
  writer_->resize(2, 100);  // static page cut short: the car and track ids lie beyond it
  // Shortened objects don't stop the poller. It still sends one packet of full size, in which the
  // bytes that the objects lack are zero.
  writer_->resize(0, 3);    // physics shorter than its packet id
  EXPECT_EQ(poller_->step(), AccPoller::kPollDelay);
  ASSERT_EQ(sent_.size(), 1u);
  const auto& p = sent_[0];
  for (std::size_t k = acc::kStaticOffset + 100; k < acc::kPacketBytes; ++k) ASSERT_EQ(p[k], 0) << k;
  for (std::size_t k = acc::kPhysicsOffset + 3; k < acc::kGraphicsOffset; ++k) ASSERT_EQ(p[k], 0) << k;
}

TEST_F(AccPollerTest, MapsRecreatedObjectsAndSurvivesVanishedOnes) {
  // With no interval the poller looks the objects up again on every step. A mapping stays readable
  // after its name is removed, so without that lookup it would go on reading the old pages.
  poller_->set_recheck_interval(std::chrono::milliseconds(0));
  writer_->create();
  writer_->write(page(1));
  poller_->step();
  ASSERT_EQ(sent_.size(), 1u);

  writer_->remove();
  EXPECT_EQ(poller_->step(), AccPoller::kRetryDelay);
  EXPECT_FALSE(poller_->mapped());

  writer_->create();
  auto fresh = page(2);
  // A speed set just here makes the packet differ from `page(2)`, so the comparison shows that the
  // new objects were read.
  AccPages::put<float>(fresh.physics, acc::physics::kSpeedKmh, 99.0f);
  writer_->write(fresh);
  EXPECT_EQ(poller_->step(), AccPoller::kPollDelay);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1], fresh.packet());
}

TEST_F(AccPollerTest, EndsWhenTheProcessorIsGone) {
  writer_->create();
  writer_->write(page(1));
  sink_open_ = false;
  // The packet is handed over and refused; the empty result tells the caller to stop, and the
  // pages are already unmapped by then.
  EXPECT_EQ(poller_->step(), std::nullopt);
  EXPECT_FALSE(poller_->mapped());
}

}  // namespace
}  // namespace velomark
