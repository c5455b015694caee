#pragma once
// Column reads by position that refuse other storage types instead of converting them.
// A value of another storage type throws a DbError naming the column,
// e.g. "Invalid column type Text at index: 0, name: id". Reals accept integers (SUM may give 0).
#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace velomark::col {

std::int64_t integer(const Statement& row, int index);
std::optional<std::int64_t> opt_integer(const Statement& row, int index);
double real(const Statement& row, int index);
std::optional<double> opt_real(const Statement& row, int index);
std::string text(const Statement& row, int index);
// Without a copy; valid until the statement steps, resets or ends.
std::string_view text_view(const Statement& row, int index);
std::optional<std::string> opt_text(const Statement& row, int index);

}  // namespace velomark::col
