#pragma once
// Opening the application database: connection flags, pragmas and the schema migrations.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/sqlite.h"

namespace velomark {

// read-write, create, URI names, no SQLite-internal mutex (DbHandle serializes), extended result codes.
inline constexpr int kDbOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
inline constexpr int kDbBusyTimeoutMs = 5000;
inline constexpr const char* kDbFileName = "velomark.sqlite";

// Script i (from 1) brings the schema from version i - 1 to i.
inline constexpr int kSchemaVersion = 8;
extern const std::array<std::string_view, kSchemaVersion> MIGRATIONS;

// The batch that runs migration `version` (1-based) as one transaction recording its own version.
std::string migration_batch(int version);

// Reads PRAGMA user_version. Throws DbError.
int64_t read_user_version(Connection& conn);

// Runs the migrations after the stored version, each as one transaction; stops at the first failure
// (rolling the failed one back) and throws its DbError. A version of 8 or more, or negative, runs nothing.
void migrate(Connection& conn);

// Indexes for the read queries, created if missing (no version change); only at version 8.
extern const std::array<std::string_view, 3> kQueryIndexes;
void create_query_indexes(Connection& conn);

// Opens `path` with the flags, busy time-out and pragmas, then migrates and creates the query indexes. Errors carry
// SQLite's message.
Result<Connection> open_database(const std::string& path);

}  // namespace velomark
