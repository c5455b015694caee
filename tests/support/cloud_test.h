#pragma once
// Shared pieces of the cloud tests: a migrated database in a private folder, a private config
// folder for the token key, an application handle that records events, the fake cloud, and rows
// seeded with fixed values.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/cloud_state.h"
#include "cloud/sync_pass.h"
#include "db/database.h"
#include "db/settings.h"
#include "fake_cloud/server/fake_cloud.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace velomark::test {

inline constexpr const char* kProxyVars[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                             "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

// Each test: its own database, config folder (token key) and no proxy from the caller's shell.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    for (const char* v : kProxyVars) ::unsetenv(v);
    ::unsetenv("VELOMARK_CLOUD_TIMEOUT_MS");
    ::unsetenv("VELOMARK_CLOUD_CA_FILE");
    auto conn = open_database(dir_.file("velomark.sqlite"));
    ASSERT_TRUE(conn.ok()) << conn.error();
    db_ = std::make_shared<DbHandle>(std::move(*conn));
    app_ = std::make_shared<RecordingApp>();
    cloud_ = std::make_shared<CloudState>(app_, db_, shared_);
  }

  void exec(const std::string& sql) {
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    g->conn().exec(sql);
  }
  int64_t scalar(const std::string& sql) {
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    Statement st = g->conn().prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.column_int64(0);
  }
  std::optional<std::string> raw_setting(std::string_view key) {
    auto g = db_->lock();
    EXPECT_TRUE(g.ok());
    return get_setting(g->conn(), key);
  }
  void store(std::string_view key, std::string_view value) {
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    set_setting(g->conn(), key, value);
  }
  // Links the account to `url` with `token` as a finished sign-in would.
  void link(const std::string& url, const std::string& token = "tok") {
    store(kSettingCloudUrl, url);
    store(kSettingCloudToken, token);
  }

  // Links the account to `url` and runs one pass for it, as the sync worker would.
  SyncPassOutcome pass_to(const std::string& url, const std::string& token = "tok") {
    link(url, token);
    auto account = read_sync_account(*cloud_);
    EXPECT_TRUE(account.has_value());
    if (!account) return {};
    CloudClient client = make_cloud_client(account->base_url, account->token);
    return cloud_sync_pass(*db_, client, *account, shared_->recorder_notes);
  }

  // One session (uuid "s" + n, padded) and laps numbered from 1, created a second apart.
  std::string session_uuid(int n) const {
    char buf[33];
    std::snprintf(buf, sizeof buf, "5e55%028d", n);
    return buf;
  }
  std::string lap_uuid(int n) const {
    char buf[33];
    std::snprintf(buf, sizeof buf, "1a90%028d", n);
    return buf;
  }
  void add_session(int n, int64_t started_at = 1'700'000'000'000) {
    exec(
        "INSERT INTO sessions (id, game, session_key, track, car, session_type, started_at, updated_at, uuid) "
        "VALUES (" +
        std::to_string(n) + ", 'f1_24', 'key" + std::to_string(n) + "', 'Monza', 'Ferrari', 'Race', " +
        std::to_string(started_at) + ", " + std::to_string(started_at) + ", '" + session_uuid(n) + "')");
  }
  void add_lap(int n, int session, const std::string& trace = R"({"d":[0.0],"t":[0]})") {
    const int64_t created = 1'700'000'000'000 + int64_t{n} * 1000;
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    g->conn()
        .prepare(
            "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, "
            "top_speed_kph, length_m, created_at, trace, uuid, updated_at) "
            "VALUES (?1, ?2, ?1, 90000, 30000, 30000, 30000, 1, 312.5, 5793.0, ?3, ?4, ?5, ?3)")
        .bind(1, n)
        .bind(2, session)
        .bind(3, created)
        .bind(4, trace)
        .bind(5, lap_uuid(n))
        .run();
  }

  TempDir dir_;
  DbHandlePtr db_;
  std::shared_ptr<RecordingApp> app_;
  // This test's own: the recorder notes, the sync wake-up and the live values it looks at.
  CrossThreadStatePtr shared_ = std::make_shared<CrossThreadState>();
  CloudStatePtr cloud_;
};

}  // namespace velomark::test
