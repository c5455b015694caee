/*
 * Strict readers over a statement's current row. Each checks the storage type before fetching the
 * value, since SQLite would otherwise convert silently, and reports a mismatch through type_error.
 * The opt_ variants answer nullopt for NULL and leave the rest to the strict reader, so a wrong
 * type still throws there.
 */
#include "db/column_read.h"

namespace velomark::col {

namespace {

const char* storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// The strict readers also end here on NULL, which the message names as "Null".
[[noreturn]] void type_error(const Statement& row, int index) {
  const char* name = sqlite3_column_name(row.raw(), index);
  // SQLite may return no column name when memory runs out; a null pointer must not reach the
  // string concatenation.
  throw DbError(SQLITE_MISMATCH, std::string("Invalid column type ") + storage_type_name(row.column_type(index)) +
                                     " at index: " + std::to_string(index) + ", name: " + (name ? name : ""));
}

}  // namespace

std::int64_t integer(const Statement& row, int index) {
  if (row.column_type(index) != SQLITE_INTEGER) type_error(row, index);
  return row.column_int64(index);
}

std::optional<std::int64_t> opt_integer(const Statement& row, int index) {
  if (row.is_null(index)) return std::nullopt;
  return integer(row, index);
}

double real(const Statement& row, int index) {
  const int type = row.column_type(index);
  // A stored integer 3 is read as 3.0; text such as "3" still throws.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) type_error(row, index);
  return row.column_double(index);
}

std::optional<double> opt_real(const Statement& row, int index) {
  if (row.is_null(index)) return std::nullopt;
  return real(row, index);
}

std::string text(const Statement& row, int index) {
  if (row.column_type(index) != SQLITE_TEXT) type_error(row, index);
  return row.column_text(index);
}

std::string_view text_view(const Statement& row, int index) {
  if (row.column_type(index) != SQLITE_TEXT) type_error(row, index);
  return row.column_text_view(index);
}

std::optional<std::string> opt_text(const Statement& row, int index) {
  if (row.is_null(index)) return std::nullopt;
  return text(row, index);
}

}  // namespace velomark::col
