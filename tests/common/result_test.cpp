/*
 * Checks the macros that hand an error from one Result to a caller returning another type. The
 * small functions below each use one form, and their flag picks success or failure. The tests then
 * check that kind and text arrive unchanged, and that work goes on after a success.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <string>

namespace velomark {
namespace {

Result<int> number(bool ok) {
  if (!ok) return Error{ErrorKind::Unauthorized, "refused"};
  return 7;
}

Result<void> step(bool ok) {
  if (!ok) return Error{ErrorKind::Unauthorized, "refused"};
  return {};
}

// Each form used where a caller passes an error on: into a Result of another type.
Result<std::string> doubled(bool ok) {
  // On failure this returns from doubled with the error, although number holds an int and doubled
  // a string. On success n gives access to the value, so 7 becomes "14".
  VELOMARK_TRY(n, number(ok));
  return std::to_string(*n * 2);
}

Result<std::string> after_step(bool ok) {
  VELOMARK_TRY_VOID(step(ok));
  return std::string("went on");
}

Result<void> after_value_dropped(bool ok) {
  VELOMARK_TRY_VOID(number(ok));
  return {};
}

// The short form stays one statement: an else after it belongs to the caller's if.
Result<std::string> branch(bool take_step, bool ok) {
  // The path stays empty when the step is taken and succeeds, so the return tells the two branches
  // apart.
  std::string path;
  if (take_step)
    VELOMARK_TRY_VOID(step(ok));
  else
    path = "else";
  return path.empty() ? std::string("step") : path;
}

TEST(ResultTry, PassesTheErrorOnWithItsKindAndText) {
  const Result<std::string> errors[] = {doubled(false), after_step(false), branch(true, false)};
  for (const auto& r : errors) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure().kind, ErrorKind::Unauthorized);
    EXPECT_EQ(r.error(), "refused");
  }
  auto dropped = after_value_dropped(false);
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.failure().kind, ErrorKind::Unauthorized);
  EXPECT_EQ(dropped.error(), "refused");
}

TEST(ResultTry, GoesOnAfterASuccess) {
  EXPECT_EQ(*doubled(true), "14");
  EXPECT_EQ(*after_step(true), "went on");
  EXPECT_TRUE(after_value_dropped(true).ok());
  EXPECT_EQ(*branch(true, true), "step");
  EXPECT_EQ(*branch(false, false), "else");
}

TEST(ResultError, AMessageIsThePlainKind) {
  // An Error made from text alone gets the kind Message.
  const Result<void> r = Error{"no key"};
  EXPECT_EQ(r.failure().kind, ErrorKind::Message);
  EXPECT_EQ(r.error(), "no key");
}

}  // namespace
}  // namespace velomark
