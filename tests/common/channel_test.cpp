/*
 * Checks sending a batch through a channel: its order after single sends, the waking of a
 * receiver, and refusal once the receiving end is gone. A batch that went through comes back
 * empty, while a refused one keeps its items.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velomark {
namespace {

TEST(Channel, SendAllKeepsOrderAfterSingleSendsAndEmptiesTheBatch) {
  auto [tx, rx] = make_channel<int>();
  ASSERT_TRUE(tx.send(1));
  std::vector<int> batch{2, 3, 4};
  ASSERT_TRUE(tx.send_all(batch));
  EXPECT_TRUE(batch.empty());
  std::vector<int> got;
  while (auto v = rx.try_recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Channel, SendAllWakesAWaitingReceiver) {
  auto channel = make_channel<int>();
  auto& tx = channel.first;
  auto& rx = channel.second;
  // The jthread joins in its destructor and is declared after the channel, so it ends before the
  // sender it refers to is destroyed.
  std::jthread sender([&tx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int> batch{7, 8};
    (void)tx.send_all(batch);
  });
  int v = 0;
  ASSERT_EQ(rx.recv_timeout(std::chrono::seconds(10), v), RecvStatus::Ok);
  EXPECT_EQ(v, 7);
}

TEST(Channel, SendAllFailsWithoutReceiverAndKeepsTheBatch) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  std::vector<int> batch{1, 2};
  EXPECT_FALSE(tx.send_all(batch));
  EXPECT_EQ(batch.size(), 2u);
}

}  // namespace
}  // namespace velomark
