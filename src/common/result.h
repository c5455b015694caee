#pragma once
// Errors as values: a Result holds either a value or a user-facing message text.
#include <string>
#include <utility>
#include <variant>

namespace velomark {

// What a user of a lock sees when an earlier holder failed while holding it.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  bool failed_ = false;
};

}  // namespace velomark

// `auto var = (expr);` for an `expr` giving a Result, or return its error from the enclosing function.
// That function returns a Result of any type, or anything else built from an Error (a command answer).
#define VELOMARK_TRY(var, expr)        \
  auto var = (expr);                   \
  if (!var) return ::velomark::Error { \
      var.error()                      \
    }
