/*
 * Checks the settings table's read and write functions and the pure functions that turn stored
 * text into ports and a tray flag. The fixture gives each database test its own file; tests of the
 * locked read move that connection into a DbHandle, after which conn_ must not be used. Plain
 * reads throw on a database error, while the locked read answers "absent" for an error, a poisoned
 * handle or an empty value. The parsing tests need no database and feed the text straight in.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/time.h"
#include "db/database.h"
#include "db/settings.h"
#include "support/param_name.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

using test::TempDir;

struct Row {
  std::string value;
  int64_t updated_at;
  std::optional<int64_t> synced_at;
};

Row row(Connection& c, const std::string& key) {
  Statement st = c.prepare("SELECT value, updated_at, synced_at FROM settings WHERE key = ?1");
  // The key is bound, not pasted into the SQL. A missing row records a failure, but the columns
  // are still read, so call this only for keys that have been written.
  st.bind(1, key);
  EXPECT_TRUE(st.step()) << key;
  return {st.column_text(0), st.column_int64(1), st.column_opt_int64(2)};
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_database(dir_.file("s.sqlite"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an unopened
    // connection.
    ASSERT_TRUE(db.ok()) << db.error();
    conn_ = std::move(*db);
  }
  // Members are destroyed in reverse order, so the connection goes before the folder that holds
  // its file.
  TempDir dir_;
  Connection conn_;
};

TEST_F(SettingsStore, UpsertInsertsChangesAndLeavesEqualValuesAlone) {
  EXPECT_EQ(get_setting(conn_, "close_to_tray"), std::nullopt);
  // Taken before the write, so the stored time can be bracketed between this value and the clock
  // at the check, without a fixed tolerance.
  const uint64_t before = now_unix_ms();
  set_setting(conn_, "close_to_tray", "false");
  Row r = row(conn_, "close_to_tray");
  EXPECT_EQ(r.value, "false");
  EXPECT_GE(static_cast<uint64_t>(r.updated_at), before);
  EXPECT_LE(static_cast<uint64_t>(r.updated_at), now_unix_ms());
  EXPECT_EQ(r.synced_at, std::nullopt);

  // Mark it as uploaded with a recognisable time, then write the same value: nothing moves.
  conn_.exec("UPDATE settings SET updated_at = 1, synced_at = 1 WHERE key = 'close_to_tray'");
  set_setting(conn_, "close_to_tray", "false");
  r = row(conn_, "close_to_tray");
  EXPECT_EQ(r.updated_at, 1);
  EXPECT_EQ(r.synced_at, 1);

  // A value that differs only in letter case is a change; synced_at stays so the row is uploaded again.
  set_setting(conn_, "close_to_tray", "False");
  r = row(conn_, "close_to_tray");
  EXPECT_EQ(r.value, "False");
  // The time was forced to 1 above, so reaching at least `before` shows that this write refreshed
  // it.
  EXPECT_GE(static_cast<uint64_t>(r.updated_at), before);
  EXPECT_EQ(r.synced_at, 1);
  EXPECT_EQ(get_setting(conn_, "close_to_tray"), "False");
  EXPECT_EQ(get_setting(conn_, "CLOSE_TO_TRAY"), std::nullopt);
}

TEST_F(SettingsStore, EmptyValueIsTextForGetAndAbsentForTheLockedRead) {
  set_setting(conn_, "cloud_token", "");
  set_setting(conn_, "cloud_url", "https://example.test");
  EXPECT_EQ(get_setting(conn_, "cloud_token"), "");
  DbHandle handle(std::move(conn_));
  EXPECT_EQ(get_setting_locked(handle, "cloud_token"), std::nullopt);
  // This key was never written. The locked read gives the same answer for it as for the stored
  // empty token, so its callers cannot tell the two apart.
  EXPECT_EQ(get_setting_locked(handle, "cloud_email"), std::nullopt);
  EXPECT_EQ(get_setting_locked(handle, "cloud_url"), "https://example.test");
}

TEST_F(SettingsStore, PoisonedHandleMakesTheLockedReadAbsentAndCommandsGetTheText) {
  set_setting(conn_, "cloud_url", "https://example.test");
  DbHandle handle(std::move(conn_));
  // A holder that fails inside poisons the handle.
  std::thread([&] {
    // The guard lives inside the try block, so it is released while the exception unwinds. The
    // catch has to be in the thread as well, because an exception leaving a thread function ends
    // the program.
    try {
      auto g = handle.lock();
      ASSERT_TRUE(g.ok());
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {}
  }).join();
  EXPECT_EQ(get_setting_locked(handle, "cloud_url"), std::nullopt);
  auto g = handle.lock();
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(lock_error_text(Error{g.error()}), "poisoned lock: another task failed inside");
}

TEST_F(SettingsStore, FailedReadIsAbsentForTheLockedRead) {
  conn_.exec("DROP TABLE settings");
  try {
    (void)get_setting(conn_, "udp_ports");
    // Reached only if the read did not throw.
    FAIL() << "expected a database error";
  } catch (const DbError& e) {
    EXPECT_EQ(db_error_text(e), "no such table: settings");
  }
  DbHandle handle(std::move(conn_));
  EXPECT_EQ(get_setting_locked(handle, "udp_ports"), std::nullopt);
  // The failed query is reported as absent without marking the handle, so later users can still
  // lock it.
  EXPECT_FALSE(handle.poisoned());
}

struct PortCase {
  const char* name;
  // No value means the setting has no row, which is a different input from a stored empty string.
  std::optional<std::string> stored;
  std::vector<uint16_t> ports;
};

// Failures show the case name instead of a dump of the struct, whose text may hold invalid UTF-8.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortList : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortList, StartUpPorts) { EXPECT_EQ(ports_from_setting(GetParam().stored), GetParam().ports); }

// Expected whenever the list yields no usable port. The defaults replace the list and are not
// added to it: "7000" entries appear alone.
const std::vector<uint16_t> kDefaults = {20777, 5300};

// Entries are split at commas, trimmed and dropped one by one if unusable: "mixed" keeps 7000,
// 8000 and +9000 but loses x, -1 and 70000. A number with many digits must be rejected, not
// wrapped into range. Trimming covers Unicode spaces, but digits must be ASCII, and a stray byte
// spoils its entry. The split string literals stop a hex escape from swallowing the digits after
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortList,
    ::testing::Values(PortCase{"absent", std::nullopt, kDefaults}, PortCase{"empty", std::string(""), kDefaults},
                      PortCase{"only_commas", std::string(",,"), kDefaults},
                      PortCase{"only_unusable", std::string("abc,-1,70000,+,-, "), kDefaults},
                      PortCase{"mixed", std::string(",, 7000 ,\t8000\n,x,+9000,-1,70000"), {7000, 8000, 9000}},
                      PortCase{"duplicates_kept", std::string("20777,20777"), {20777, 20777}},
                      PortCase{"order_kept", std::string("5300,20777"), {5300, 20777}},
                      PortCase{"zero_is_a_port", std::string("0"), {0}},
                      PortCase{"leading_zeros", std::string("0000020777,065535"), {20777, 65535}},
                      PortCase{"limits", std::string("65535,65536,99999999999999999999"), {65535}},
                      PortCase{"double_plus", std::string("++20777,+-5,+ 5"), kDefaults},
                      PortCase{"inner_space", std::string("20 777"), kDefaults},
                      PortCase{"decimal_or_hex", std::string("20777.0,0x10,1e3"), kDefaults},
                      PortCase{"unicode_space",
                               std::string("\xC2\xA0"
                                           "7000\xE3\x80\x80,\xE2\x80\x83"
                                           "8000"),
                               {7000, 8000}},
                      PortCase{"fullwidth_digits", std::string("\xEF\xBC\x97\xEF\xBC\x90"), kDefaults},
                      PortCase{"stray_bytes",
                               std::string("\xFF"
                                           "7000,7001\xC2"),
                               kDefaults}),
    test::NameMember());

TEST(PortListCursor, StepsOneUsablePortAtATime) {
  // The call skips "x" on its own and returns 2 next. Once the text is used up, further calls keep
  // answering "no port".
  PortListCursor cursor(" 1 ,x, 2");
  EXPECT_EQ(next_port_from_list(cursor), 1);
  EXPECT_EQ(next_port_from_list(cursor), 2);
  EXPECT_EQ(next_port_from_list(cursor), std::nullopt);
  EXPECT_EQ(next_port_from_list(cursor), std::nullopt);
}

TEST(CloseToTray, OnlyExactlyFalseTurnsItOff) {
  // The match is exact, including case and spaces, so an unset or unexpected value leaves the
  // feature on.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"true", true},   {"", true},       {"False", true}, {"FALSE", true},
      {"0", true},          {" false", true}, {"false ", true}, {"no", true},    {"false", false},
  };
  for (const auto& [stored, on] : cases) {
    EXPECT_EQ(close_to_tray_from_text(stored), on) << (stored ? "'" + *stored + "'" : "absent");
  }
}

}  // namespace
}  // namespace velomark
