#include "db/db_handle.h"

#include <sqlite3.h>

namespace velomark {

namespace {

int note_wal_growth(void* grew, sqlite3*, const char*, int) {
  static_cast<std::atomic<bool>*>(grew)->store(true, std::memory_order_relaxed);
  return SQLITE_OK;
}

}  // namespace

Result<void> DbHandle::defer_wal_checkpoints() {
  VELOMARK_TRY(conn, lock());
  // Replaces the auto-checkpoint, which is itself a WAL hook.
  sqlite3_wal_hook(conn->conn().raw(), note_wal_growth, &wal_grew_);
  return {};
}

Result<void> DbHandle::checkpoint_wal_if_due() {
  if (!wal_grew_.exchange(false, std::memory_order_relaxed)) return {};
  auto conn = lock();
  if (!conn) {
    wal_grew_.store(true, std::memory_order_relaxed);
    return conn.failure();
  }
  int walFrames = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn->conn().raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &walFrames, &copied);
  // Another process reading an older snapshot (or a busy file) leaves frames behind: try again next time.
  if (rc != SQLITE_OK || copied < walFrames) wal_grew_.store(true, std::memory_order_relaxed);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) return Error{sqlite3_errmsg(conn->conn().raw())};
  return {};
}

}  // namespace velomark
