#pragma once
// Shared pieces of the commands over the stored sessions, laps and settings: running work on the
// locked connection with errors as texts, and the argument-reading shorthand of the bodies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "core/command.h"
#include "db/column_read.h"
#include "db/db_handle.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "recorder/lap_store.h"

namespace velomark {

// Steps a prepared lap query (LAP_COLUMNS first) and reads every row; the first row that fails
// ends the query.
std::vector<LapRecord> collect_lap_records(Statement& query);

// Locks the connection and runs `work(conn)`. A poisoned lock answers its text, a DbError its
// message; the lock is released before this returns. Any other exception leaves the handle poisoned.
template <class F>
auto with_connection(DbHandle& db, F&& work) -> Result<std::invoke_result_t<F, Connection&>> {
  VELOMARK_TRY(guard, db.lock());
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
      std::forward<F>(work)(guard->conn());
      return {};
    } else {
      return std::forward<F>(work)(guard->conn());
    }
  } catch (const DbError& e) {
    return Error{db_error_text(e)};
  }
}

// "Lap 42 not found"
std::string lap_not_found_text(std::int64_t id);

}  // namespace velomark
