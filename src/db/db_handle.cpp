#include "db/db_handle.h"

#include <exception>

namespace velomark {

DbHandle::Guard::Guard(DbHandle* h, std::unique_lock<std::mutex> lk)
    : handle_(h), lock_(std::move(lk)), exceptions_at_start_(std::uncaught_exceptions()) {}

DbHandle::Guard::Guard(Guard&& o) noexcept
    : handle_(o.handle_), lock_(std::move(o.lock_)), exceptions_at_start_(o.exceptions_at_start_) {}

DbHandle::Guard::~Guard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) handle_->poisoned_.store(true);
}

Result<DbHandle::Guard> DbHandle::lock() {
  std::unique_lock lk(mu_);
  if (poisoned_.load()) return Error{kPoisonedLock};
  return Guard(this, std::move(lk));
}

}  // namespace velomark
