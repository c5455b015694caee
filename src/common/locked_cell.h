#pragma once
// A value behind a mutex that stays marked broken when a holder leaves by an exception, so later
// users see "poisoned lock" instead of a half-changed value.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "common/result.h"

namespace velomark {

template <class T>
class LockedCell {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : cell_(std::exchange(o.cell_, nullptr)),
          lock_(std::move(o.lock_)),
          exceptions_at_start_(o.exceptions_at_start_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (cell_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) cell_->poisoned_.store(true);
    }
    T& operator*() { return cell_->value_; }
    T* operator->() { return &cell_->value_; }

   private:
    friend class LockedCell;
    Guard(LockedCell* cell, std::unique_lock<std::mutex> lk)
        : cell_(cell), lock_(std::move(lk)), exceptions_at_start_(std::uncaught_exceptions()) {}
    LockedCell* cell_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  LockedCell() = default;
  explicit LockedCell(T value) : value_(std::move(value)) {}
  LockedCell(const LockedCell&) = delete;
  LockedCell& operator=(const LockedCell&) = delete;

  // Fails with "poisoned lock: another task failed inside" once an earlier holder failed inside.
  Result<Guard> lock() {
    std::unique_lock lk(mu_);
    if (poisoned_.load()) return Error{kPoisonedLock};
    return Guard(this, std::move(lk));
  }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mu_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace velomark
