#pragma once
// The application's single SQLite connection behind one lock. A holder that leaves by an
// exception poisons it: every later user gets kPoisonedLock instead of a half-changed state.
#include <atomic>
#include <memory>
#include <utility>

#include "common/locked_cell.h"
#include "common/result.h"
#include "db/sqlite.h"

namespace velomark {

class DbHandle {
 public:
  class Guard {
   public:
    Connection& conn() { return *inner_; }
    Connection* operator->() { return &*inner_; }

   private:
    friend class DbHandle;
    explicit Guard(LockedCell<Connection>::Guard inner) : inner_(std::move(inner)) {}
    LockedCell<Connection>::Guard inner_;
  };

  explicit DbHandle(Connection conn) : cell_(std::move(conn)) {}

  // Locks the connection; fails with kPoisonedLock when an earlier holder failed inside.
  Result<Guard> lock() {
    VELOMARK_TRY(inner, cell_.lock());
    return Guard(std::move(inner).value());
  }
  bool poisoned() const { return cell_.poisoned(); }
  // Marks the handle broken by hand (a holder that failed without an exception).
  void poison() { cell_.poison(); }

  // SQLite's auto-checkpoint copies the WAL into the database inside the commit that crosses its
  // threshold, so one lap save in a few pays for all of them. After this, commits only note that the
  // WAL grew and checkpoint_wal_if_due() copies it at a quiet moment; whoever calls this must call
  // that regularly, or the WAL grows without bound.
  Result<void> defer_wal_checkpoints();
  // A PASSIVE checkpoint when a commit has added to the WAL since the last complete one. Cheap (no
  // lock taken) when nothing was written.
  Result<void> checkpoint_wal_if_due();

 private:
  LockedCell<Connection> cell_;
  std::atomic<bool> wal_grew_{false};
};

using DbHandlePtr = std::shared_ptr<DbHandle>;

}  // namespace velomark
