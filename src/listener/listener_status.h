#pragma once
// The intake's status record: ports, binds, rates, what the recorder does and the capture state.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "common/locked_cell.h"
#include "telemetry/frame.h"

namespace velomark {

// A few values of the most recently decoded frame, for the diagnostics page.
struct StatusProbe {
  GameId game = GameId::F1_24;
  std::string sessionUid;
  std::optional<std::string> track;
  std::uint32_t lapNumber = 0;
  float lapDistance = 0.0f;
  std::uint32_t currentLapMs = 0;
  std::uint32_t lastLapMs = 0;
  float speedKph = 0.0f;
  std::int8_t gear = 0;

  friend bool operator==(const StatusProbe&, const StatusProbe&) = default;
};

// Members in their JSON order. The empty record: lists empty, optionals null, numbers 0.
struct ListenerStatus {
  std::vector<std::uint16_t> ports;
  std::vector<std::uint16_t> bound;  // ascending, no duplicates
  std::vector<std::string> errors;   // at most one "Port N: ... (retrying)" per port
  std::optional<GameId> game;
  std::optional<std::string> adapter;
  std::uint32_t packetsPerSec = 0;
  std::optional<std::int64_t> lastPacketAt;
  std::optional<std::int64_t> sessionId;
  std::uint32_t lapsRecorded = 0;
  std::uint64_t currentLapSamples = 0;
  std::uint32_t framesPerSec = 0;
  std::uint32_t unrecognizedPerSec = 0;
  std::optional<std::string> lastUnrecognized;
  std::optional<StatusProbe> probe;
  std::vector<std::string> recorderLog;
  std::optional<std::string> capturePath;
  std::uint64_t capturePackets = 0;

  friend bool operator==(const ListenerStatus&, const ListenerStatus&) = default;
};

using StatusCell = LockedCell<ListenerStatus>;
using StatusCellPtr = std::shared_ptr<StatusCell>;

StatusProbe probe_from_frame(const TelemetryFrame& frame);

// A full independent copy; the caller holds the status lock.
ListenerStatus snapshot_listener_status(const ListenerStatus& status);

// Compact JSON, all 17 members always present.
void serialize_status(const ListenerStatus& status, JsonWriter& w);
std::string status_to_json(const ListenerStatus& status);
// The member "probe": writes its key and the nine-member object.
void serialize_status_probe(const StatusProbe& probe, JsonWriter& w);

// "{n} bytes, starts {hex}": the length and up to 8 leading bytes in lower-case hex.
std::string describe_unrecognized(std::span<const std::uint8_t> packet);
// A reader thread that could not be started, among the errors as a bind error is (never retried).
void report_reader_not_started(StatusCell& cell, std::uint16_t port, const std::string& error);

// "Port {}:" — the prefix of a port's entry in `errors`.
std::string port_error_prefix(std::uint16_t port);

// Records the outcome of one bind: success adds the port to `bound` (kept ascending), a failure
// replaces the port's entry in `errors`. Does nothing when the status lock is broken.
void report_bind_result(StatusCell& cell, std::uint16_t port, const std::optional<std::string>& error);

// The tray tooltip for a status snapshot.
std::string tray_tooltip_text(const ListenerStatus& status);

}  // namespace velomark
