#pragma once
// Forza Horizon 4/5/6 and Forza Motorsport "Data Out" packets. The games send no session or lap
// boundaries: the source makes them up from the car, the race clock and the distance travelled.
#include <cstdint>
#include <memory>

#include "telemetry/source.h"

namespace velomark {

class ForzaSource final : public TelemetrySource {
 public:
  std::string_view name() const noexcept override { return "Forza Horizon 4/5/6 & Forza Motorsport (Data Out)"; }
  bool accepts(PacketBytes packet) const noexcept override;
  std::optional<TelemetryFrame> decode(PacketBytes packet) override;

 private:
  uint32_t session_counter_ = 0;
  int32_t car_ordinal_ = 0;
  float last_race_time_ = 0.0f;
  uint32_t lap_number_ = 0;
  float lap_start_ = 0.0f;
  float saved_lap_start_ = 0.0f;
  bool saved_lap_start_valid_ = false;
  bool in_event_ = false;
};

std::unique_ptr<TelemetrySource> make_forza_source();

// Seconds to the nearest whole millisecond: negative gives 0, non-finite 0; saturates at u32.
uint32_t forza_seconds_to_ms(float seconds);

}  // namespace velomark
