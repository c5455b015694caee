#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/database.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

using test::TempDir;

// A plain connection that runs nothing on open, for building and inspecting files.
Connection raw_open(const std::string& path) {
  return Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

// A file brought to `version` by the first scripts only.
void build_file_at(const std::string& path, int version) {
  Connection c = raw_open(path);
  // Script numbers start at 1, so version 4 runs scripts 1, 2, 3 and 4. Nothing here sets
  // user_version, yet the tests rely on it matching afterwards, so each batch has to raise the
  // version itself.
  for (int i = 1; i <= version; ++i) c.exec(migration_batch(i));
}

int64_t scalar(Connection& c, const std::string& sql) {
  Statement st = c.prepare(sql);
  // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
  // value. The query must yield a row; without one the failure is recorded with the SQL text and
  // the read below still runs.
  EXPECT_TRUE(st.step()) << sql;
  return st.column_int64(0);
}

std::string text_scalar(Connection& c, const std::string& sql) {
  Statement st = c.prepare(sql);
  EXPECT_TRUE(st.step()) << sql;
  return st.column_text(0);
}

struct Column {
  std::string name, type;
  int notnull;
  std::string dflt;
  int pk;
  // Compares all five members, so comparing two vectors of Column checks names, types, constraints
  // and column order at once.
  bool operator==(const Column&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints readable columns when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << " " << c.type << " notnull=" << c.notnull << " dflt=" << c.dflt << " pk=" << c.pk;
}

std::vector<Column> columns(Connection& c, const std::string& table) {
  std::vector<Column> out;
  Statement st = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
  st.bind(1, table);
  while (st.step()) {
    out.push_back({st.column_text(0), st.column_text(1), static_cast<int>(st.column_int64(2)),
                   st.column_opt_text(3).value_or(""), static_cast<int>(st.column_int64(4))});
  }
  return out;
}

// Collects the first column in the order the query returns it, so callers that compare with a
// fixed list need an ORDER BY.
std::vector<std::string> names(Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  Statement st = c.prepare(sql);
  while (st.step()) out.push_back(st.column_text(0));
  return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(OpenDatabase, NewFileGetsTheFullSchemaInColumnOrder) {
  TempDir dir;
  const std::string path = dir.file("velomark.sqlite");
  auto db = open_database(path);
  ASSERT_TRUE(db.ok()) << db.error();
  Connection& c = *db;

  // The journal mode is stored in the file, but foreign_keys, synchronous and busy_timeout belong
  // to the connection. They have to be read on the connection that open_database returned, not on
  // a second one.
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 8);
  EXPECT_EQ(text_scalar(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(c, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(scalar(c, "PRAGMA busy_timeout"), 5000);

  // There is no type filter beyond 'table', so an AUTOINCREMENT column would show up here as an
  // extra sqlite_sequence table.
  EXPECT_EQ(names(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"horizon_free_roam", "laps", "sessions", "settings", "sync_deletions"}));
  // Indexes that SQLite creates by itself, such as those behind the TEXT primary keys, have a NULL
  // sql column and are left out by this filter.
  EXPECT_EQ(names(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"idx_laps_session", "idx_laps_session_summary", "idx_laps_setups",
                                      "idx_laps_source", "idx_laps_source_totals", "idx_laps_uuid",
                                      "idx_sessions_updated", "idx_sessions_uuid"}));
  EXPECT_EQ(scalar(c, "SELECT \"unique\" FROM pragma_index_list('sessions') WHERE name = 'idx_sessions_uuid'"), 1);
  EXPECT_EQ(scalar(c, "SELECT \"unique\" FROM pragma_index_list('laps') WHERE name = 'idx_laps_uuid'"), 1);
  EXPECT_EQ(scalar(c, "SELECT \"desc\" FROM pragma_index_xinfo('idx_sessions_updated') WHERE name = 'updated_at'"), 1);

  // Columns added by ALTER TABLE go to the end, so the order also records the order of the
  // scripts: uuid and synced_at come last. The id shows notnull 0 because an INTEGER PRIMARY KEY
  // is not reported as NOT NULL unless declared so.
  const std::vector<Column> sessions = {
      {"id", "INTEGER", 0, "", 1},         {"game", "TEXT", 1, "", 0},          {"session_key", "TEXT", 1, "", 0},
      {"track", "TEXT", 0, "", 0},         {"car", "TEXT", 0, "", 0},           {"session_type", "TEXT", 0, "", 0},
      {"started_at", "INTEGER", 1, "", 0}, {"updated_at", "INTEGER", 1, "", 0}, {"uuid", "TEXT", 0, "", 0},
      {"synced_at", "INTEGER", 0, "", 0},
  };
  EXPECT_EQ(columns(c, "sessions"), sessions);

  // SQLite can add a NOT NULL column to an existing table only with a non-null default, which fits
  // updated_at carrying 0 here while uuid and synced_at may be NULL.
  const std::vector<Column> laps = {
      {"id", "INTEGER", 0, "", 1},          {"session_id", "INTEGER", 1, "", 0},  {"lap_number", "INTEGER", 1, "", 0},
      {"lap_time_ms", "INTEGER", 1, "", 0}, {"sector1_ms", "INTEGER", 0, "", 0},  {"sector2_ms", "INTEGER", 0, "", 0},
      {"sector3_ms", "INTEGER", 0, "", 0},  {"valid", "INTEGER", 1, "", 0},       {"top_speed_kph", "REAL", 1, "", 0},
      {"length_m", "REAL", 1, "", 0},       {"created_at", "INTEGER", 1, "", 0},  {"trace", "TEXT", 1, "", 0},
      {"setup", "TEXT", 0, "", 0},          {"source", "TEXT", 1, "'player'", 0}, {"driver", "TEXT", 0, "", 0},
      {"kind", "TEXT", 1, "'flying'", 0},   {"tyre_compound", "TEXT", 0, "", 0},  {"tyre_age", "INTEGER", 0, "", 0},
      {"fuel_start", "REAL", 0, "", 0},     {"fuel_end", "REAL", 0, "", 0},       {"tyre_wear", "TEXT", 0, "", 0},
      {"uuid", "TEXT", 0, "", 0},           {"updated_at", "INTEGER", 1, "0", 0}, {"synced_at", "INTEGER", 0, "", 0},
  };
  EXPECT_EQ(columns(c, "laps"), laps);

  EXPECT_EQ(columns(c, "settings"), (std::vector<Column>{{"key", "TEXT", 0, "", 1},
                                                         {"value", "TEXT", 1, "", 0},
                                                         {"updated_at", "INTEGER", 1, "0", 0},
                                                         {"synced_at", "INTEGER", 0, "", 0}}));
  EXPECT_EQ(columns(c, "sync_deletions"),
            (std::vector<Column>{
                {"uuid", "TEXT", 0, "", 1}, {"kind", "TEXT", 1, "", 0}, {"deleted_at", "INTEGER", 1, "", 0}}));
  EXPECT_EQ(columns(c, "horizon_free_roam"),
            (std::vector<Column>{
                {"day", "TEXT", 0, "", 1}, {"moving_ms", "INTEGER", 1, "", 0}, {"distance_m", "REAL", 1, "", 0}}));
}

TEST(OpenDatabase, ForeignKeysCascadeAndUuidsAreUnique) {
  TempDir dir;
  auto db = open_database(dir.file("v.sqlite"));
  ASSERT_TRUE(db.ok()) << db.error();
  Connection& c = *db;
  c.exec(
      "INSERT INTO sessions (id, game, session_key, started_at, updated_at, uuid) VALUES (1, 'f1_24', 'k', 1, 1, 'a');"
      "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace, uuid)"
      " VALUES (1, 1, 90000, 1, 300.0, 5000.0, 5, '{}', 'l1'), (1, 2, 91000, 1, 300.0, 5000.0, 6, '{}', 'l2');");
  // The game and the session key differ from the first row as a pair, so the repeated uuid 'a' is
  // what makes this insert fail.
  EXPECT_THROW(c.exec("INSERT INTO sessions (game, session_key, started_at, updated_at, uuid) "
                      "VALUES ('f1_24', 'k2', 1, 1, 'a')"),
               DbError);
  // Deleting a child must leave its parent alone. Lap 'l2' stays behind, so the session delete
  // below still has a row to cascade to.
  c.exec("DELETE FROM laps WHERE uuid = 'l1'");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sessions"), 1);
  c.exec("DELETE FROM sessions WHERE id = 1");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM laps"), 0);
}

// Scripts 5 to 8 run on this file. Teams #484 and #486 both become McLaren, while the neighbouring
// #485, a real team name and NULL must come through unchanged.
TEST(Migrations, FromVersion4RenamesThePlaceholderTeams) {
  TempDir dir;
  const std::string path = dir.file("v4.sqlite");
  build_file_at(path, 4);
  {
    Connection c = raw_open(path);
    c.exec(
        "INSERT INTO sessions (game, session_key, car, started_at, updated_at) VALUES"
        " ('f1_25', 'a', '2026 team #484', 1, 1), ('f1_25', 'b', '2026 team #486', 1, 1),"
        " ('f1_25', 'c', '2026 team #485', 1, 1), ('f1_25', 'd', 'Ferrari', 1, 1), ('f1_25', 'e', NULL, 1, 1)");
  }
  auto db = open_database(path);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 8);
  std::vector<std::string> cars;
  // NULL is turned into a marker text so that it cannot be confused with an empty car name.
  // Ordering by session_key ties the results to rows 'a' to 'e'.
  Statement st = db->prepare("SELECT coalesce(car, '<null>') FROM sessions ORDER BY session_key");
  while (st.step()) cars.push_back(st.column_text(0));
  EXPECT_EQ(cars, (std::vector<std::string>{"McLaren", "McLaren", "2026 team #485", "Ferrari", "<null>"}));
}

TEST(Migrations, FromVersion6GivesDistinctUuidsAndLapTimes) {
  TempDir dir;
  const std::string path = dir.file("v6.sqlite");
  build_file_at(path, 6);
  {
    Connection c = raw_open(path);
    // Two sessions and three laps give five rows that need a uuid. Each lap has its own
    // created_at, so a later match with updated_at shows a copy per row and not one shared time.
    c.exec(
        "INSERT INTO sessions (id, game, session_key, started_at, updated_at) VALUES"
        " (1, 'f1_24', 'a', 10, 20), (2, 'acc', 'b', 30, 40);"
        "INSERT INTO laps (session_id, lap_number, lap_time_ms, valid, top_speed_kph, length_m, created_at, trace)"
        " VALUES (1, 1, 90000, 1, 300.0, 5000.0, 1700000000001, '{}'),"
        "        (1, 2, 91000, 0, 301.0, 5000.0, 1700000000002, '{}'),"
        "        (2, 1, 99000, 1, 250.0, 4000.0, 1700000000003, '{}');"
        "INSERT INTO settings (key, value) VALUES ('udp_ports', '20777');");
  }
  auto db = open_database(path);
  ASSERT_TRUE(db.ok()) << db.error();
  Connection& c = *db;
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 8);

  const std::regex hex32("^[0-9a-f]{32}$");
  // One set for both tables, so a uuid shared between a session and a lap would also shrink the
  // count below 2 + 3 = 5.
  std::set<std::string> uuids;
  for (const char* sql : {"SELECT uuid FROM sessions", "SELECT uuid FROM laps"}) {
    for (const auto& u : names(c, sql)) {
      EXPECT_TRUE(std::regex_match(u, hex32)) << u;
      uuids.insert(u);
    }
  }
  EXPECT_EQ(uuids.size(), 5u);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM laps WHERE updated_at = created_at"), 3);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM laps WHERE synced_at IS NOT NULL"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sessions WHERE synced_at IS NOT NULL"), 0);
  // The existing setting takes the column default 0 instead of the time of the migration.
  EXPECT_EQ(scalar(c, "SELECT updated_at FROM settings WHERE key = 'udp_ports'"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM settings WHERE synced_at IS NOT NULL"), 0);
}

TEST(Migrations, ScriptFailingPartWayKeepsThePreviousVersion) {
  TempDir dir;
  const std::string path = dir.file("v5.sqlite");
  build_file_at(path, 5);
  {
    // The last column of script 6 already exists, so script 6 fails after four of its statements.
    Connection c = raw_open(path);
    c.exec("ALTER TABLE laps ADD COLUMN tyre_wear TEXT");
  }
  auto db = open_database(path);
  ASSERT_FALSE(db.ok());
  // The text is SQLite's own message, passed on without a prefix.
  EXPECT_EQ(db.error(), "duplicate column name: tyre_wear");

  Connection c = raw_open(path);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
  // tyre_compound is among the columns placed before tyre_wear, so its absence shows that
  // statements which had already succeeded were rolled back together with the failed one.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_table_info('laps') WHERE name = 'tyre_compound'"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'horizon_free_roam'"), 0);

  // The next start retries from the same version once the cause is gone.
  c.exec("ALTER TABLE laps DROP COLUMN tyre_wear");
  auto again = open_database(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(scalar(*again, "PRAGMA user_version"), 8);
}

TEST(Migrations, NewerOrNegativeVersionsRunNothing) {
  // 8 is the current version, 9 and 1000 lie above it, and the negative ones lie below any script
  // number. In each case the version must be read back unchanged.
  for (int version : {8, 9, 1000, -1, -7}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const std::string path = dir.file("x.sqlite");
    {
      Connection c = raw_open(path);
      // The file lacks the tables of its claimed version, so a script that ran by mistake would
      // either fail or leave extra names in sqlite_master.
      c.exec("CREATE TABLE other (x INTEGER); PRAGMA user_version = " + std::to_string(version));
    }
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), version);
    EXPECT_EQ(names(*db, "SELECT name FROM sqlite_master ORDER BY name"), (std::vector<std::string>{"other"}));
  }
}

TEST(OpenDatabase, DamagedFileFailsAndIsNotTouched) {
  TempDir dir;
  const std::string path = dir.file("velomark.sqlite");
  std::string garbage;
  // 512 copies of 28 characters make 14336 bytes. The file must not be empty, since SQLite treats
  // an empty file as a new database.
  for (int i = 0; i < 512; ++i) garbage += "this is not a database page ";
  {
    // The inner scope closes the stream, so the bytes are flushed before SQLite opens the file.
    std::ofstream f(path, std::ios::binary);
    f << garbage;
  }
  auto db = open_database(path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "file is not a database");
  EXPECT_EQ(read_bytes(path), garbage);
  // A write-ahead log beside the file would mean that the switch to WAL had gone ahead on a file
  // that is not a database.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST(OpenDatabase, MissingFolderIsAnError) {
  TempDir dir;
  // SQLite's create flag makes the file but not the folders above it.
  auto db = open_database(dir.file("no/such/folder/velomark.sqlite"));
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "unable to open database file");
}

}  // namespace
}  // namespace velomark
