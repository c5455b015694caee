#pragma once
// Errors as values: a Result holds either a value or an Error, a user-facing message text with the
// kind of failure that callers tell apart.
#include <string>
#include <utility>
#include <variant>

namespace velomark {

// What a user of a lock sees when an earlier holder failed while holding it.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// Only the kinds some caller acts on; every other failure is a Message.
enum class ErrorKind {
  Message,         // the text says it all
  Unauthorized,    // the cloud refused the access token (401): the account is signed out
  UpdateMismatch,  // a validly signed update package that is not the version offered
};

struct Error {
  ErrorKind kind = ErrorKind::Message;
  std::string message;  // shown as it is, whatever the kind

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(ErrorKind k, std::string text) : kind(k), message(std::move(text)) {}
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
  // The message text of the error.
  const std::string& error() const { return std::get<1>(v_).message; }
  // The whole error, kind included, to pass on.
  const Error& failure() const& { return std::get<1>(v_); }
  Error failure() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_.message; }
  const Error& failure() const& { return err_; }
  Error failure() && { return std::move(err_); }

 private:
  Error err_;
  bool failed_ = false;
};

}  // namespace velomark

// Passing an error on unchanged, kind and text. The enclosing function returns a Result of any type,
// or anything else built from an Error (a command answer). Where the caller adds context or maps the
// text, it unwraps by hand instead.
//
// `auto var = (expr);` for an `expr` giving a Result, or return its error.
#define VELOMARK_TRY(var, expr) \
  auto var = (expr);            \
  if (!var) return std::move(var).failure()

// Runs `expr`, a step whose value is not needed (a Result<void> or any other Result), and returns
// its error if it failed.
#define VELOMARK_TRY_VOID(expr)                                                                 \
  do {                                                                                          \
    if (auto velomark_try_ = (expr); !velomark_try_) return std::move(velomark_try_).failure(); \
  } while (false)
