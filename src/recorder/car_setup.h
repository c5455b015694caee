#pragma once
// Reading stored car setups back and comparing setups.

#include <string>
#include <string_view>

#include "common/result.h"
#include "telemetry/frame.h"

namespace velomark {

// Strict reader of the text serialize_car_setup writes: an object with all 20 members (any order,
// unknown members skipped, duplicates refused) or an array of the 20 values in declared order.
Result<CarSetup> read_car_setup(std::string_view json);

// The setup, or nothing when the text does not read as one (not reported).
std::optional<CarSetup> car_setup_from_json(std::string_view json);

// All 20 members numerically equal: NaN equals nothing (itself included), 0.0 equals -0.0.
bool car_setup_equals(const CarSetup& a, const CarSetup& b) noexcept;

}  // namespace velomark
