#pragma once
// Assetto Corsa Competizione: decodes the pseudo-packets the shared-memory poller builds.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "telemetry/source.h"

namespace velomark {

class AccSource final : public TelemetrySource {
 public:
  std::string_view name() const noexcept override { return "Assetto Corsa Competizione (shared memory)"; }
  bool accepts(PacketBytes packet) const noexcept override;
  std::optional<TelemetryFrame> decode(PacketBytes packet) override;

 private:
  struct Identity {
    std::string track_id;
    std::string car_model;
    int32_t session_type = 0;
    int32_t session_index = 0;
  };
  std::string session_uid_;
  std::optional<Identity> identity_;
  uint32_t session_counter_ = 0;
  int32_t completed_laps_ = 0;
  uint32_t sector1_ms_ = 0;
  uint32_t sector2_end_ms_ = 0;
  uint8_t last_sector_ = 0;
};

std::unique_ptr<TelemetrySource> make_acc_source();

// "abc_v8_def_gt3" -> "Abc V8 Def GT3" (track ids the table does not know, and car models).
std::string acc_readable_id(std::string_view id);
// UTF-16LE text of at most `max_units` units, ending at the first zero unit; invalid units become U+FFFD;
// white space trimmed at both ends.
std::string acc_utf16_text(PacketBytes bytes, std::size_t offset, std::size_t max_units);

}  // namespace velomark
