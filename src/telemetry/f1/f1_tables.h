#pragma once
// Display texts for the ids the F1 games send.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velomark::f1 {

// Track id (signed byte of the session packet): a name for the known ids,
// else "Track #" followed by the signed id.
std::string track_name(std::int8_t track_id);

// Session type byte of the session packet.
std::string_view session_type_name(std::uint8_t session_type) noexcept;

// Team text of a participant entry; the id is the u8 team byte below format
// 2026 and the u16 team field from 2026 on.
std::string team_name(std::uint16_t packet_format, std::uint16_t team_id);

// Visual tyre compound of a car-status entry; none for unknown values.
std::optional<std::string_view> tyre_compound_name(std::uint8_t visual_compound) noexcept;

}  // namespace velomark::f1
