/*
 * Checks that ending an idle period stores pending free-roam totals as a database row and resets
 * them, and that it writes no row when nothing is pending.
 */
#include "listener/recorder_link.h"

#include <gtest/gtest.h>

#include "support/intake.h"

namespace velomark {
namespace {

TEST(RecorderLink, IdlePeriodForgetsTheLastSampleAndSavesPendingFreeRoam) {
  test::TempDir dir;
  RecorderState state = make_processor_recorder(test::open_test_db(dir));
  state.freeRoam.hasPrevious = true;
  state.freeRoam.movingMs = 1234;
  state.freeRoam.distanceM = 50.0;
  recorder_end_idle_period(state);
  EXPECT_FALSE(state.freeRoam.hasPrevious);
  EXPECT_EQ(state.freeRoam.movingMs, 0u);

  // Locked only after the call, because the recorder saves through this same handle.
  auto conn = state.db->lock();
  ASSERT_TRUE(conn);
  auto st = conn->conn().prepare("SELECT moving_ms, distance_m FROM horizon_free_roam");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int64(0), 1234);
  EXPECT_DOUBLE_EQ(st.column_double(1), 50.0);
}

TEST(RecorderLink, IdlePeriodWithNothingPendingWritesNothing) {
  test::TempDir dir;
  RecorderState state = make_processor_recorder(test::open_test_db(dir));
  recorder_end_idle_period(state);
  auto conn = state.db->lock();
  ASSERT_TRUE(conn);
  // COUNT(*) gives one row even for an empty table, so step() succeeds and the zero is in the
  // column.
  auto st = conn->conn().prepare("SELECT COUNT(*) FROM horizon_free_roam");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int64(0), 0);
  EXPECT_TRUE(state.log.empty());
}

}  // namespace
}  // namespace velomark
