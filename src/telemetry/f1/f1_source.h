#pragma once
// Telemetry source for the UDP packets of EA SPORTS F1 24 and F1 25 (packet
// formats 2024 to 2030). The game sends one packet per kind; the source keeps
// one stored frame for the player's car that every packet kind updates, and a
// car-telemetry packet returns a copy of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/frame.h"
#include "telemetry/source.h"

namespace velomark {

namespace f1 {
class PacketReader;
}

inline constexpr std::string_view kF1SourceName = "EA SPORTS F1 24 / F1 25 (formats 2024-2026)";

class F1Source final : public TelemetrySource {
 public:
  F1Source();

  std::string_view name() const noexcept override { return kF1SourceName; }
  bool accepts(PacketBytes packet) const noexcept override;
  std::optional<TelemetryFrame> decode(PacketBytes packet) override;

 private:
  // A time-trial data set (personal best or rival) as the game last sent it.
  struct TimeTrialSet {
    bool present = false;
    std::uint8_t carIndex = 0;
    std::optional<std::uint32_t> lapTimeMs;
    std::array<std::optional<std::uint32_t>, 3> sectorMs{};
  };

  void start_session(std::uint64_t uid);
  void fit_tables();

  void on_motion(const f1::PacketReader& r, std::size_t player);
  void on_session(const f1::PacketReader& r);
  void on_lap_data(const f1::PacketReader& r, std::size_t player);
  void on_event(const f1::PacketReader& r);
  void on_participants(const f1::PacketReader& r, std::size_t player);
  void on_car_setups(const f1::PacketReader& r, std::size_t player);
  void on_car_telemetry(const f1::PacketReader& r, std::size_t player);
  void on_car_status(const f1::PacketReader& r, std::size_t player);
  void on_car_damage(const f1::PacketReader& r, std::size_t player);
  void on_session_history(const f1::PacketReader& r, std::size_t player);
  void on_time_trial(const f1::PacketReader& r);
  void rebuild_ghosts();

  bool index_valid(const std::optional<std::uint8_t>& index) const noexcept {
    return index && *index < car_count_ && *index < cars_.size();
  }

  TelemetryFrame frame_;
  std::uint64_t session_uid_ = 0;
  std::uint16_t format_ = 0;
  std::size_t car_count_ = 22;
  std::uint32_t best_lap_ms_ = 0;
  bool safety_car_ = false;
  std::vector<GhostCar> cars_;
  std::vector<std::optional<std::string>> driver_names_;
  std::vector<std::optional<std::string>> team_names_;
  std::optional<std::uint8_t> pb_index_;
  std::optional<std::uint8_t> rival_index_;
  TimeTrialSet pb_set_;
  TimeTrialSet rival_set_;
};

// The factory the packet processor uses.
std::unique_ptr<TelemetrySource> make_f1_source();

}  // namespace velomark
