#pragma once
// Compact JSON of telemetry frames, ghost cars and car setups (no whitespace, fixed member order).

#include <string>

#include "common/json_writer.h"
#include "telemetry/frame.h"

namespace velomark {

// Appends the frame's JSON object: 36 members, plus `ghosts` last when the list is not empty.
// The recorder-only members are never written.
void serialize_frame(const TelemetryFrame& frame, JsonWriter& w);
void serialize_frame(const TelemetryFrame& frame, std::string& out);
std::string frame_to_json(const TelemetryFrame& frame);

void serialize_ghost_car(const GhostCar& ghost, JsonWriter& w);

// The 20 members in declared order; floats by the shared float rule, non-finite as null.
void serialize_car_setup(const CarSetup& setup, JsonWriter& w);
void serialize_car_setup(const CarSetup& setup, std::string& out);
std::string car_setup_to_json(const CarSetup& setup);

}  // namespace velomark
