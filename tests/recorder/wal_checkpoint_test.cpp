// Lap saves on a connection whose WAL is checkpointed at quiet moments instead of inside a commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "db/database.h"
#include "db/db_handle.h"
#include "recorder/lap_store.h"
#include "support/sample_trace.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

constexpr int kSaves = 40;

class WalCheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_database(path_);
    ASSERT_TRUE(conn.ok()) << conn.error();
    db_ = std::make_shared<DbHandle>(std::move(conn).value());
    ASSERT_TRUE(db_->defer_wal_checkpoints().ok());
    lap_.lapNumber = 1;
    lap_.lapTimeMs = 90000;
    lap_.valid = true;
    lap_.kind = "flying";
    lap_.source = "player";
    lap_.trace = test::long_lap(5400);  // a few hundred kB of trace text per save
    frame_.game = GameId::F1_25;
    frame_.sessionUid = "wal";
    frame_.track = "Monza";
  }

  void save() {
    auto saved = save_lap(*db_, session_, frame_, lap_);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  std::uintmax_t wal_bytes() const { return std::filesystem::file_size(path_ + "-wal"); }
  std::int64_t stored_laps() {
    auto conn = db_->lock();
    EXPECT_TRUE(conn.ok());
    auto st = (*conn)->prepare("SELECT COUNT(*) FROM laps");
    EXPECT_TRUE(st.step());
    return st.column_int64(0);
  }

  test::TempDir dir_;
  std::string path_ = dir_.file("velomark.sqlite");
  DbHandlePtr db_;
  CompletedLap lap_;
  TelemetryFrame frame_;
  std::optional<RecorderSession> session_ = RecorderSession{"f1_25:wal", std::nullopt};
};

TEST_F(WalCheckpointTest, CheckpointsBetweenSavesKeepTheWalToAboutOneSave) {
  save();
  ASSERT_TRUE(db_->checkpoint_wal_if_due().ok());
  save();
  const std::uintmax_t oneSave = wal_bytes();
  ASSERT_GT(oneSave, 0u);
  for (int i = 2; i < kSaves; ++i) {
    ASSERT_TRUE(db_->checkpoint_wal_if_due().ok());
    save();
  }
  // The log restarts from its beginning after each complete checkpoint, so it never holds more than
  // a save or two.
  EXPECT_LE(wal_bytes(), 2 * oneSave);
  EXPECT_EQ(stored_laps(), kSaves);
}

TEST_F(WalCheckpointTest, CommitsAloneNoLongerCheckpoint) {
  // What the quiet-moment checkpoint is for: left alone, the deferred WAL keeps every save (SQLite's
  // auto-checkpoint would have capped it near 4 MB).
  save();
  const std::uintmax_t oneSave = wal_bytes();
  for (int i = 1; i < kSaves; ++i) save();
  EXPECT_GT(wal_bytes(), (kSaves / 2) * oneSave);
  EXPECT_GT(wal_bytes(), 4u * 1024 * 1024);

  EXPECT_EQ(stored_laps(), kSaves);
}

TEST_F(WalCheckpointTest, NothingWrittenNothingToDo) {
  save();
  ASSERT_TRUE(db_->checkpoint_wal_if_due().ok());
  // Held elsewhere: a due check with no write since the last checkpoint must not wait for the lock.
  auto held = db_->lock();
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(db_->checkpoint_wal_if_due().ok());
}

}  // namespace
}  // namespace velomark
