/*
 * Opens a database file in a test's temporary directory and builds an AppState around it, whose
 * cloud part uses the same database handle.
 */
#pragma once
// A real database and an AppState for command tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/command.h"
#include "db/database.h"
#include "db/db_handle.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velomark::test {

// Throws when the file cannot be opened, so a fixture stops there instead of going on without a
// database.
inline DbHandlePtr open_db(const TempDir& dir) {
  auto conn = open_database(dir.file("velomark.sqlite"));
  if (!conn) throw std::runtime_error(conn.error());
  return std::make_shared<DbHandle>(std::move(*conn));
}

inline AppStatePtr make_state(const TempDir& dir, std::shared_ptr<AppHandle> app) {
  auto s = std::make_shared<AppState>();
  s->data_dir = dir.path().string();
  s->db = open_db(dir);
  // Comes after open_db, since it takes the handle stored in s->db.
  s->cloud = std::make_shared<CloudState>(std::move(app), s->db, s->shared);
  return s;
}

}  // namespace velomark::test
