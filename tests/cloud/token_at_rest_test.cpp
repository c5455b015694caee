/*
 * Checks how the cloud token is kept in the settings table and what the cloud code makes of it.
 * The tests write the token through the fixture or straight through SQL, then read it back with
 * get_setting_locked, and some also look at the raw row. Two of them add a lap and run a sync
 * attempt to see what reaches the fake server.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cloud/cloud_status.h"
#include "cloud/sync_worker.h"
#include "platform/data_protection.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

class TokenAtRest : public test::CloudTest {
 protected:
  fake::FakeCloud server_;
};

TEST_F(TokenAtRest, TheStoredValueHidesTheTokenAndOpensForThisUser) {
  link(server_.url(), "secret-token-123");
  auto raw = raw_setting(kSettingCloudToken);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("secret-token-123"), std::string::npos) << *raw;
  EXPECT_TRUE(is_protected_value(*raw));
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "secret-token-123");

  auto key = protection_key_path();
  ASSERT_TRUE(key.ok());
  struct stat st {};
  ASSERT_EQ(::stat(key->c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A sign-out stores the empty text as it is.
  store(kSettingCloudToken, "");
  EXPECT_EQ(raw_setting(kSettingCloudToken), "");
  // The row is there but empty, and this reader reports that as no token.
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), std::nullopt);
}

TEST_F(TokenAtRest, ALegacyPlainValueWorksAndIsProtectedOnTheNextWrite) {
  store(kSettingCloudUrl, server_.url());
  exec("INSERT INTO settings (key, value, updated_at) VALUES ('cloud_token', 'legacy-tok', 1)");
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "legacy-tok");
  EXPECT_TRUE(cloud_status_snapshot(*cloud_).connected);
  add_session(1);
  add_lap(1, 1);
  cloud_sync_attempt(*cloud_);
  auto posts = server_.requests("POST", "/api/sync");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer legacy-tok");
  // Reading and sending the token leave the row as it was; the store below is what converts it.
  EXPECT_EQ(raw_setting(kSettingCloudToken), "legacy-tok");

  store(kSettingCloudToken, "new-tok");
  auto raw = raw_setting(kSettingCloudToken);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(is_protected_value(*raw));
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "new-tok");
}

TEST_F(TokenAtRest, ADamagedProtectedValueReadsAsNotLinkedAndIsNeverSent) {
  link(server_.url(), "tok");
  add_session(1);
  add_lap(1, 1);
  auto raw = *raw_setting(kSettingCloudToken);
  // 'A' becomes 'B' and any other character becomes 'A', so the value differs from the stored one
  // whatever it held, at the same length.
  raw[raw.size() - 3] = raw[raw.size() - 3] == 'A' ? 'B' : 'A';
  exec("UPDATE settings SET value = '" + raw + "' WHERE key = 'cloud_token'");

  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), std::nullopt);
  EXPECT_FALSE(cloud_status_snapshot(*cloud_).connected);
  cloud_sync_attempt(*cloud_);
  // A lap is waiting, so a count of zero comes from the unreadable token and not from having
  // nothing to send.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(app_->count(), 0u);
}

TEST_F(TokenAtRest, AnotherUsersKeyCannotOpenIt) {
  link(server_.url(), "tok");
  // A different key file stands for another user.
  ::setenv("XDG_CONFIG_HOME", dir_.file("other-user").c_str(), 1);
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), std::nullopt);
}

}  // namespace
}  // namespace velomark
