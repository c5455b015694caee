#pragma once
// Strict reader shared by the stored-record formats (lap traces, car setups): fills typed fields
// straight from the token stream without building a document. A record is an object holding every
// field exactly once (any order; unknown members skipped with their well-formed values) or an
// array of the field values in declared order.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velomark::detail {

enum class FieldKind : std::uint8_t {
  F32,       // any number -> nearest float (beyond range: infinity of its sign)
  U8,        // integer 0..255 without fraction or exponent
  F32Quad,   // array of exactly four numbers, each as F32
  F32Array,  // array of numbers, each as F32
  U32Array,  // array of integers 0..4294967295 without fraction or exponent
  I8Array,   // array of integers -128..127 without fraction or exponent
};

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  void* target;  // float*, uint8_t*, array<float,4>*, vector<float>*, vector<uint32_t>*, vector<int8_t>*
};

// True when the text reads as the record; the targets are then filled. On false the targets hold
// partial data and must be discarded.
bool read_json_record(std::string_view json, std::span<const FieldSpec> fields);

// The same read through the general JSON parser only. read_json_record takes a faster path for
// the common shape; both give the same verdict and the same values.
bool read_json_record_general(std::string_view json, std::span<const FieldSpec> fields);

}  // namespace velomark::detail
