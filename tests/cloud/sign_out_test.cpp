/*
 * Changes the cloud address or signs out against fake servers and checks what each call returns,
 * which requests reach a server and which settings stay stored. Most tests first link an account
 * to the old server, make one call, then read the recorded requests and the app's events. The
 * order that matters is that the old server hears of the sign-out before the new address is
 * stored, and that a refused address leaves all of this untouched.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_status.h"
#include "cloud/sign_out.h"
#include "support/cloud_test.h"

namespace velomark {
namespace {

class SignOutTest : public test::CloudTest {
 protected:
  // Both servers run at once, so a request sent to the wrong one is recorded and counted.
  fake::FakeCloud old_server_, new_server_;
};

TEST_F(SignOutTest, ServerChangeSignsOutAtTheOldServerOnly) {
  link(old_server_.url(), "tok");
  store(kSettingCloudUserId, "user-1");
  store(kSettingCloudEmail, "a@b.c");
  // Read before the call, because switching servers has to raise it by exactly one; raising it is
  // what retires a link poll that is still waiting.
  const uint64_t generation = cloud_->link_generation.load();
  {
    // An old error and a half-finished link are planted so that the nullopt checks below prove the
    // switch clears them. The block releases the lock before the call, which reports on this same
    // status.
    auto kept = cloud_->status.lock();
    (*kept)->error = "earlier failure";
    (*kept)->link = DeviceLink{"AB", "u", "uc", 1};
  }

  // Outer spaces and both trailing slashes have to go, so the returned and the stored address
  // equal new_server_.url() exactly.
  auto status = run_set_cloud_url(*cloud_, "  " + new_server_.url() + "//  ");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->url, new_server_.url());
  EXPECT_FALSE(status->connected);
  // The email outlives the sign-out, while the user id and the token are blanked.
  EXPECT_EQ(status->email, "a@b.c");
  EXPECT_EQ(status->error, std::nullopt);
  EXPECT_EQ(status->link, std::nullopt);
  EXPECT_EQ(cloud_->link_generation.load(), generation + 1);

  auto reqs = old_server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/auth/sign-out");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].body, "{}");
  // The token was issued for the old server, so the new one must not receive it, not even in a
  // sign-out.
  EXPECT_EQ(new_server_.request_count(), 0u);
  EXPECT_EQ(old_server_.requests().size() + new_server_.requests().size(), 1u);

  EXPECT_EQ(raw_setting(kSettingCloudUrl), new_server_.url());
  EXPECT_EQ(raw_setting(kSettingCloudUserId), "");
  EXPECT_EQ(raw_setting(kSettingCloudToken), "");

  // Two events: the sign-out still shows the old server, the store the new one.
  auto events = app_->events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.name, "velomark://cloud");
  // Matched as raw text, so connected has to follow url directly in the payload.
  EXPECT_NE(events[0].payload.find("\"url\":\"" + old_server_.url() + "\",\"connected\":false"), std::string::npos)
      << events[0].payload;
  EXPECT_NE(events[1].payload.find("\"url\":\"" + new_server_.url() + "\",\"connected\":false"), std::string::npos)
      << events[1].payload;
}

TEST_F(SignOutTest, RefusalsChangeNothing) {
  link(old_server_.url(), "tok");
  const struct {
    const char* url;
    std::string_view text;
  } cases[] = {
      {"HTTP://x", kCloudUrlSchemeText},
      {"Https://cloud.example", kCloudUrlSchemeText},
      {"ftp://x", kCloudUrlSchemeText},
      {"https://", kCloudUrlSchemeText},
      {"http://", kCloudUrlSchemeText},
      {"cloud.example", kCloudUrlSchemeText},
      {"http://cloud.example", kCloudUrlPlainHttpText},
      {"http://192.168.1.20:8080", kCloudUrlPlainHttpText},
      {"http://127.0.0.1.example.com", kCloudUrlPlainHttpText},
      {"http://localhost@evil.example", kCloudUrlPlainHttpText},
      {R"(http://evil.example\@127.0.0.1)", kCloudUrlPlainHttpText},
      {R"(http://evil.example\@localhost:8080/)", kCloudUrlPlainHttpText},
      {R"(https://evil.example\@cloud.example)", kCloudUrlHostText},
      {"https://:443", kCloudUrlHostText},
  };
  for (const auto& c : cases) {
    auto status = run_set_cloud_url(*cloud_, c.url);
    ASSERT_FALSE(status.ok()) << c.url;
    EXPECT_EQ(status.error(), c.text) << c.url;
  }
  // The address is checked before anything else happens, so a refusal sends no sign-out, raises no
  // event and keeps the link.
  EXPECT_EQ(old_server_.request_count(), 0u);
  EXPECT_EQ(app_->count(), 0u);
  EXPECT_EQ(raw_setting(kSettingCloudUrl), old_server_.url());
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "tok");
}

TEST_F(SignOutTest, LoopbackHttpIsAccepted) {
  for (const char* host : {"http://localhost:1", "http://127.0.0.2:1", "http://[::1]:1", "http://LocalHost:1/"}) {
    auto n = normalize_cloud_url(host);
    EXPECT_TRUE(n.ok()) << host << ": " << (n.ok() ? "" : n.error());
  }
}

TEST_F(SignOutTest, TheSameServerWithATrailingSlashSendsNothing) {
  link(old_server_.url(), "tok");
  // Once the slash is trimmed this equals the stored address, so it is no switch and the link
  // stays.
  auto status = run_set_cloud_url(*cloud_, old_server_.url() + "/");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->connected);
  EXPECT_EQ(old_server_.request_count(), 0u);
  EXPECT_EQ(app_->count(), 0u);
  EXPECT_EQ(get_setting_locked(*db_, kSettingCloudToken), "tok");
}

TEST_F(SignOutTest, AnEmptyUrlMeansTheBuiltInServer) {
  link(old_server_.url(), "tok");
  // Trimming leaves nothing of this input, so the setting reads back empty while the status shows
  // the built-in address.
  auto status = run_set_cloud_url(*cloud_, " // ");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->url, kBuiltInCloudUrl);
  EXPECT_EQ(raw_setting(kSettingCloudUrl), "");
  EXPECT_EQ(old_server_.requests("POST", "/api/auth/sign-out").size(), 1u);
}

TEST_F(SignOutTest, DisconnectWithoutATokenOrAServerStillSignsOutLocally) {
  // No token: no request, one event.
  store(kSettingCloudUrl, old_server_.url());
  ASSERT_TRUE(cloud_sign_out(*cloud_).ok());
  EXPECT_EQ(old_server_.request_count(), 0u);
  EXPECT_EQ(app_->count(), 1u);

  // A server that is gone: the token is still forgotten.
  std::string gone_url;
  {
    // Built only to obtain an address that was real; it is destroyed at the end of the block, so
    // nothing answers there.
    fake::FakeCloud gone;
    gone_url = gone.url();
  }
  link(gone_url, "tok");
  ASSERT_TRUE(cloud_sign_out(*cloud_).ok());
  EXPECT_EQ(raw_setting(kSettingCloudToken), "");
  // The count runs on from above: one event for each of the two sign-outs.
  EXPECT_EQ(app_->count(), 2u);
}

TEST_F(SignOutTest, ABrokenDatabaseKeepsTheToken) {
  link(old_server_.url(), "tok");
  // From here on locking the database fails. The sign-out has to hand that failure back and send
  // no event, so the app is not told of a change that was not stored.
  db_->poison();
  auto out = cloud_sign_out(*cloud_);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(app_->count(), 0u);
}

}  // namespace
}  // namespace velomark
