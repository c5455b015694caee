#include "db/database.h"

#include <sys/stat.h>

#include <cstdint>

#include "common/utf8.h"

namespace velomark {

// Each script begins with a line break and ends with a semicolon, a line break and blanks; the
// batch joins it with its own BEGIN / user_version / COMMIT.
const std::array<std::string_view, kSchemaVersion> MIGRATIONS = {
    // 1: sessions, laps, settings.
    R"SQL(
    CREATE TABLE sessions (
        id INTEGER PRIMARY KEY,
        game TEXT NOT NULL,
        session_key TEXT NOT NULL,
        track TEXT,
        car TEXT,
        session_type TEXT,
        started_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
    );
    CREATE INDEX idx_sessions_updated ON sessions(updated_at DESC);
    CREATE TABLE laps (
        id INTEGER PRIMARY KEY,
        session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        lap_number INTEGER NOT NULL,
        lap_time_ms INTEGER NOT NULL,
        sector1_ms INTEGER,
        sector2_ms INTEGER,
        sector3_ms INTEGER,
        valid INTEGER NOT NULL,
        top_speed_kph REAL NOT NULL,
        length_m REAL NOT NULL,
        created_at INTEGER NOT NULL,
        trace TEXT NOT NULL
    );
    CREATE INDEX idx_laps_session ON laps(session_id);
    CREATE TABLE settings (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL
    );
    )SQL",
    // 2: car setup per lap.
    R"SQL(
    ALTER TABLE laps ADD COLUMN setup TEXT;
    )SQL",
    // 3: lap source and driver.
    R"SQL(
    ALTER TABLE laps ADD COLUMN source TEXT NOT NULL DEFAULT 'player';
    ALTER TABLE laps ADD COLUMN driver TEXT;
    CREATE INDEX idx_laps_source ON laps(source);
    )SQL",
    // 4: lap kind.
    R"SQL(
    ALTER TABLE laps ADD COLUMN kind TEXT NOT NULL DEFAULT 'flying';
    )SQL",
    // 5: data only: the placeholder team names become the real one.
    R"SQL(
    UPDATE sessions SET car = 'McLaren' WHERE car IN ('2026 team #484', '2026 team #486');
    )SQL",
    // 6: tyres and fuel per lap.
    R"SQL(
    ALTER TABLE laps ADD COLUMN tyre_compound TEXT;
    ALTER TABLE laps ADD COLUMN tyre_age INTEGER;
    ALTER TABLE laps ADD COLUMN fuel_start REAL;
    ALTER TABLE laps ADD COLUMN fuel_end REAL;
    ALTER TABLE laps ADD COLUMN tyre_wear TEXT;
    )SQL",
    // 7: sync columns, uuids and deletion records.
    R"SQL(
    ALTER TABLE sessions ADD COLUMN uuid TEXT;
    ALTER TABLE sessions ADD COLUMN synced_at INTEGER;
    UPDATE sessions SET uuid = lower(hex(randomblob(16)));
    CREATE UNIQUE INDEX idx_sessions_uuid ON sessions(uuid);
    ALTER TABLE laps ADD COLUMN uuid TEXT;
    ALTER TABLE laps ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE laps ADD COLUMN synced_at INTEGER;
    UPDATE laps SET uuid = lower(hex(randomblob(16))), updated_at = created_at;
    CREATE UNIQUE INDEX idx_laps_uuid ON laps(uuid);
    ALTER TABLE settings ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE settings ADD COLUMN synced_at INTEGER;
    CREATE TABLE sync_deletions (
        uuid TEXT PRIMARY KEY,
        kind TEXT NOT NULL,
        deleted_at INTEGER NOT NULL
    );
    )SQL",
    // 8: Forza Horizon free-roam driving per local day.
    R"SQL(
    CREATE TABLE horizon_free_roam (
        day TEXT PRIMARY KEY,
        moving_ms INTEGER NOT NULL,
        distance_m REAL NOT NULL
    );
    )SQL",
};

std::string migration_batch(int version) {
  std::string batch = "BEGIN; ";
  batch += MIGRATIONS.at(static_cast<size_t>(version - 1));
  batch += "; PRAGMA user_version = ";
  batch += std::to_string(version);
  batch += "; COMMIT;";
  return batch;
}

int64_t read_user_version(Connection& conn) {
  Statement st = conn.prepare("PRAGMA user_version");
  if (!st.step()) return 0;
  return st.column_int64(0);
}

void migrate(Connection& conn) {
  const int64_t v = read_user_version(conn);
  // A newer file (or a negative version) is used as it is: never downgraded or rewritten.
  if (v < 0 || v >= kSchemaVersion) return;
  for (int i = static_cast<int>(v) + 1; i <= kSchemaVersion; ++i) {
    try {
      conn.exec(migration_batch(i));
    } catch (const DbError&) {
      // The failed batch stopped before its COMMIT; undo it now rather than leave an open
      // transaction behind (closing would roll it back too).
      if (conn.in_transaction()) {
        try {
          conn.exec("ROLLBACK");
        } catch (const DbError&) {}
      }
      throw;
    }
  }
}

// The laps rows hold the trace before the columns added later (source, kind, setup, ...), so a filter
// on those reads every trace's overflow pages. These indexes answer the list, overview, statistics
// and setup queries without touching the rows. They are not part of the versioned schema: any
// version opens a file that has them, and nothing migrates.
const std::array<std::string_view, 3> kQueryIndexes = {
    "CREATE INDEX IF NOT EXISTS idx_laps_source_totals ON laps(source, session_id, kind, valid, lap_time_ms, "
    "length_m, created_at, top_speed_kph)",
    "CREATE INDEX IF NOT EXISTS idx_laps_session_summary ON laps(session_id, source, kind, valid, lap_time_ms)",
    "CREATE INDEX IF NOT EXISTS idx_laps_setups ON laps(created_at, session_id, lap_time_ms, valid, setup) "
    "WHERE setup IS NOT NULL",
};

void create_query_indexes(Connection& conn) {
  // Only on the schema this version knows; a newer or foreign file is left as it is.
  if (read_user_version(conn) != kSchemaVersion) return;
  {
    Statement st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'laps'");
    if (!st.step()) return;
  }
  Transaction tx(conn);
  for (const auto sql : kQueryIndexes) conn.exec(std::string(sql));
  tx.commit();
}

Result<Connection> open_database(const std::string& path) {
  if (path.find('\0') != std::string::npos || !utf8::is_valid(path)) {
    return Error{"the database path is not valid Unicode"};
  }
  try {
    Connection conn = Connection::open(path, kDbOpenFlags);
    // For this user only; SQLite gives the WAL and SHM files the database file's mode.
    for (const char* suffix : {"", "-wal", "-shm"}) (void)::chmod((path + suffix).c_str(), 0600);
    if (const int rc = sqlite3_busy_timeout(conn.raw(), kDbBusyTimeoutMs); rc != SQLITE_OK) conn.fail(rc);
    {
      // A query that reads its one answer row; whatever mode it answers, opening goes on.
      Statement st = conn.prepare("PRAGMA journal_mode = WAL");
      (void)st.step();
    }
    conn.exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    migrate(conn);
    create_query_indexes(conn);
    return conn;
  } catch (const DbError& e) {
    return Error{e.what()};
  }
}

}  // namespace velomark
