#pragma once
// Writes a parsed JSON value through the shared JsonWriter, so numbers follow the one number rule:
// integers stay integers, fractional numbers get the shortest round-trip text. Object members come
// out in the value's own order (sorted by key for nlohmann::json, insertion order for ordered_json).
#include <nlohmann/json.hpp>

#include "common/json_writer.h"

namespace velomark {

template <class Json>
void write_json_value(JsonWriter& w, const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write_json_value(w, it.value());
      }
      w.end_object();
      break;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_json_value(w, e);
      w.end_array();
      break;
    case nlohmann::json::value_t::string:
      w.string(v.template get_ref<const typename Json::string_t&>());
      break;
    case nlohmann::json::value_t::boolean:
      w.boolean(v.template get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      w.integer(v.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      w.uinteger(v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      w.f64(v.template get<double>());
      break;
    default:
      w.null();
      break;
  }
}

}  // namespace velomark
