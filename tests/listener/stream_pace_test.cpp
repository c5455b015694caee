#include "listener/stream_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velomark {
namespace {

using Millis = std::chrono::milliseconds;

// Feeds reads of `per_read` datagrams every `every` for `reads` reads; answers whether the
// reader gathers after each, and where `pace` stands at the end.
std::vector<bool> feed(StreamPace& pace, StreamPace::Clock::time_point& now, int reads, Millis every,
                       std::size_t per_read) {
  std::vector<bool> out;
  for (int i = 0; i < reads; ++i) {
    now += every;
    pace.after_read(per_read, now);
    out.push_back(pace.gathering());
  }
  return out;
}

TEST(StreamPace, GathersOnlyAfterASecondOfAGameRateStream) {
  const struct {
    const char* name;
    Millis every;
    std::size_t per_read;
    bool gathers;
  } cases[] = {
      {"F1 at 60 Hz: a burst of 5 every frame", Millis(16), 5, true},
      {"Forza at 60 Hz", Millis(16), 1, true},
      {"a burst every 90 ms", Millis(90), 8, true},
      {"20 times a game's rate", Millis(1), 6, false},
      {"gaps of 100 ms split the stream", Millis(100), 1, false},
  };
  for (const auto& c : cases) {
    StreamPace pace;
    auto now = StreamPace::Clock::time_point{} + std::chrono::hours(1);
    const auto first = feed(pace, now, 1, c.every, c.per_read);
    EXPECT_FALSE(first.back()) << c.name;
    // Not before a second of stream.
    const int reads_in_a_second = static_cast<int>(Millis(1000) / c.every);
    const auto before = feed(pace, now, reads_in_a_second - 2, c.every, c.per_read);
    EXPECT_FALSE(before.back()) << c.name;
    const auto after = feed(pace, now, 3, c.every, c.per_read);
    EXPECT_EQ(after.back(), c.gathers) << c.name;
  }
}

TEST(StreamPace, AnEmptyOrCrowdedGatheredReadEndsGathering) {
  for (const std::size_t ending : {std::size_t{0}, StreamPace::kGatherAtMost + 1}) {
    StreamPace pace;
    auto now = StreamPace::Clock::time_point{} + std::chrono::hours(1);
    ASSERT_TRUE(feed(pace, now, 80, Millis(16), 5).back());
    EXPECT_TRUE(feed(pace, now, 5, Millis(33), 10).back());  // gathered reads at the same rate
    EXPECT_FALSE(feed(pace, now, 1, Millis(33), ending).back()) << ending;
    // A fresh second of steady stream is needed again.
    EXPECT_FALSE(feed(pace, now, 30, Millis(16), 5).back()) << ending;
    EXPECT_TRUE(feed(pace, now, 40, Millis(16), 5).back()) << ending;
  }
}

TEST(StreamPace, ABurstInsideTheFirstSecondStartsOver) {
  StreamPace pace;
  auto now = StreamPace::Clock::time_point{} + std::chrono::hours(1);
  (void)feed(pace, now, 50, Millis(16), 5);
  (void)feed(pace, now, 1, Millis(1), 900);  // the average over the streak is now well past a game's
  EXPECT_FALSE(feed(pace, now, 20, Millis(16), 5).back());
  EXPECT_TRUE(feed(pace, now, 70, Millis(16), 5).back());
}

}  // namespace
}  // namespace velomark
