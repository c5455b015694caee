#pragma once
// The application's single SQLite connection behind one lock. A holder that leaves by an
// exception poisons it: every later user gets kPoisonedLock instead of a half-changed state.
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
    auto inner = cell_.lock();
    if (!inner) return Error{inner.error()};
    return Guard(std::move(inner).value());
  }
  bool poisoned() const { return cell_.poisoned(); }
  // Marks the handle broken by hand (a holder that failed without an exception).
  void poison() { cell_.poison(); }

 private:
  LockedCell<Connection> cell_;
};

using DbHandlePtr = std::shared_ptr<DbHandle>;

}  // namespace velomark
