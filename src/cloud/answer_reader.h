#pragma once
// Strict reading of the cloud's small JSON answers (device code, token, session): each member
// checked for its kind, duplicates and missing members refused, nothing but white space after the
// object, nothing nested deeper than kMaxJsonNesting. Failures read like "missing field `interval`
// at line 1 column 182" or "nested more than 64 levels deep at line 1 column 321".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velomark {

enum class FieldKind {
  Text,          // a JSON string
  OptionalText,  // a JSON string, null or absent (absent and null read as null)
  Unsigned,      // a whole number from 0 to 2^64-1 (no fraction, no exponent)
  Record,        // an object read by `record`
};

struct RecordSpec;

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  const RecordSpec* record = nullptr;
};

struct RecordSpec {
  std::string_view struct_name;  // "DeviceCodeResponse": messages say "expected struct DeviceCodeResponse"
  std::vector<FieldSpec> fields;
};

// The declared members only, as a JSON object (texts, unsigned numbers, nested objects, nulls);
// other members are skipped.
Result<nlohmann::json> read_strict_record(std::string_view text, const RecordSpec& spec);

// Whether the text is one JSON value with nothing but white space around it, nested no deeper
// than kMaxJsonNesting: nullopt, or the fault with its place ("expected value at line 1 column 1").
std::optional<std::string> json_syntax_error(std::string_view text);

}  // namespace velomark
