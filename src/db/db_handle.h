#pragma once
// The application's single SQLite connection behind one mutex. A holder that leaves by an
// exception poisons it: every later user gets kPoisonedLock instead of a half-changed state.
#include <atomic>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "db/sqlite.h"

namespace velomark {

class DbHandle {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    Connection& conn() { return handle_->conn_; }
    Connection* operator->() { return &handle_->conn_; }

   private:
    friend class DbHandle;
    Guard(DbHandle* h, std::unique_lock<std::mutex> lk);
    DbHandle* handle_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  explicit DbHandle(Connection conn) : conn_(std::move(conn)) {}

  // Locks the connection; fails with kPoisonedLock when an earlier holder failed inside.
  Result<Guard> lock();
  bool poisoned() const { return poisoned_.load(); }
  // Marks the handle broken by hand (a holder that failed without an exception).
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mu_;
  Connection conn_;
  std::atomic<bool> poisoned_{false};
};

using DbHandlePtr = std::shared_ptr<DbHandle>;

}  // namespace velomark
