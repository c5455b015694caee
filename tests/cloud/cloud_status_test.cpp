/*
 * Tests the cloud status record that the app shows. cloud_status_snapshot reads the address,
 * token, email and count of waiting laps from the database, and adds the last sync, the link and
 * the error from the record kept under cloud_->status; cloud_status_json then writes the result in
 * a fixed order. The tests change one or both of these sources and compare what comes out.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_status.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

using CloudStatusTest = test::CloudTest;

TEST_F(CloudStatusTest, AFreshDatabaseWithThreeLaps) {
  add_session(1);
  for (int n = 1; n <= 3; ++n) add_lap(n, 1);
  EXPECT_EQ(cloud_status_json(cloud_status_snapshot(*cloud_)),
            R"({"url":"https://cloud.velomark.app","connected":false,"email":null,"pending":3,"syncing":false,)"
            R"("lastSyncAt":null,"error":null,"link":null,"liveViewers":0})");
}

TEST_F(CloudStatusTest, StoredValuesAndTheKeptRecord) {
  store(kSettingCloudEmail, "");
  store(kSettingCloudUrl, "http://127.0.0.1:9/");
  // An empty email text counts as none, though it is in the database.
  EXPECT_EQ(cloud_status_snapshot(*cloud_).email, std::nullopt);
  store(kSettingCloudEmail, "a@b.c");
  store(kSettingCloudToken, "tok");
  {
    auto kept = cloud_->status.lock();
    ASSERT_TRUE(kept.ok());
    (*kept)->last_sync_at = 42;
    (*kept)->link = DeviceLink{"AB-CD", "https://x/device", "https://x/device?c=AB-CD", 7};
    // Never read back from the kept record:
    (*kept)->url = "ignored";
    (*kept)->pending = 99;
  }
  EXPECT_EQ(cloud_status_json(cloud_status_snapshot(*cloud_)),
            R"({"url":"http://127.0.0.1:9/","connected":true,"email":"a@b.c","pending":0,"syncing":false,)"
            R"("lastSyncAt":42,"error":null,"link":{"userCode":"AB-CD","verificationUri":"https://x/device",)"
            R"("verificationUriComplete":"https://x/device?c=AB-CD","expiresAt":7},"liveViewers":0})");
}

TEST_F(CloudStatusTest, AChangedLapCountsAgainAndAMarkedOneDoesNot) {
  add_session(1);
  add_lap(1, 1);
  add_lap(2, 1);
  exec("UPDATE laps SET synced_at = updated_at");
  EXPECT_EQ(cloud_status_snapshot(*cloud_).pending, 0);
  // A lap waits when its updated_at no longer matches synced_at: this moves lap 2 one past its
  // mark, so one is counted.
  exec("UPDATE laps SET updated_at = updated_at + 1 WHERE id = 2");
  EXPECT_EQ(cloud_status_snapshot(*cloud_).pending, 1);
}

TEST_F(CloudStatusTest, AFailedCountSaysSoInsteadOfClaimingAllUploaded) {
  exec("ALTER TABLE laps RENAME TO laps_gone");
  CloudStatus s = cloud_status_snapshot(*cloud_);
  // A bare 0 would read as everything uploaded, so the error has to come with it.
  EXPECT_EQ(s.pending, 0);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.error->rfind("Could not count the laps waiting for upload: ", 0), 0u) << *s.error;

  // A broken lock: the same, and the record keeps all nine members.
  exec("ALTER TABLE laps_gone RENAME TO laps");
  db_->poison();
  s = cloud_status_snapshot(*cloud_);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(*s.error, "Could not count the laps waiting for upload: poisoned lock: another task failed inside");
  EXPECT_EQ(s.url, "https://cloud.velomark.app");

  // A failure already in the record is kept.
  {
    auto kept = cloud_->status.lock();
    (*kept)->error = "can't reach the cloud: x";
  }
  // The lock is still poisoned and the count fails again, but the earlier error wins over the new
  // text.
  EXPECT_EQ(cloud_status_snapshot(*cloud_).error, "can't reach the cloud: x");
}

}  // namespace
}  // namespace velomark
