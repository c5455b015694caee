/*
 * Fills, copies and prints the intake's status record. Bind results and reader failures are
 * written under the cell's lock, and a broken lock makes them return without a change. The JSON
 * and tooltip functions take no lock: they work on a plain record, such as a copy taken by
 * snapshot_listener_status while the caller held the lock. Port errors are found again by their
 * text prefix, so adding and removing them must go through the same prefix function.
 */
#include "listener/listener_status.h"

#include <algorithm>
#include <cstdio>

namespace velomark {

StatusProbe probe_from_frame(const TelemetryFrame& frame) {
  StatusProbe p;
  p.game = frame.game;
  p.sessionUid = frame.sessionUid;
  p.track = frame.track;
  p.lapNumber = frame.lapNumber;
  p.lapDistance = frame.lapDistance;
  p.currentLapMs = frame.currentLapMs;
  p.lastLapMs = frame.lastLapMs;
  p.speedKph = frame.speedKph;
  p.gear = frame.gear;
  return p;
}

ListenerStatus snapshot_listener_status(const ListenerStatus& status) { return status; }

namespace {

void port_array(JsonWriter& w, const std::vector<std::uint16_t>& ports) {
  w.begin_array();
  for (auto p : ports) w.uinteger(p);
  w.end_array();
}

void string_array(JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

}  // namespace

// Writes its own key, so the writer must be inside an open object; a missing probe gets its key
// and null from serialize_status instead.
void serialize_status_probe(const StatusProbe& probe, JsonWriter& w) {
  w.key("probe");
  w.begin_object();
  w.key("game").string(game_id_word(probe.game));
  w.key("sessionUid").string(probe.sessionUid);
  w.key("track").opt_string(probe.track);
  w.key("lapNumber").uinteger(probe.lapNumber);
  w.key("lapDistance").f32(probe.lapDistance);
  w.key("currentLapMs").uinteger(probe.currentLapMs);
  w.key("lastLapMs").uinteger(probe.lastLapMs);
  w.key("speedKph").f32(probe.speedKph);
  w.key("gear").integer(probe.gear);
  w.end_object();
}

void serialize_status(const ListenerStatus& s, JsonWriter& w) {
  w.begin_object();
  w.key("ports");
  port_array(w, s.ports);
  w.key("bound");
  port_array(w, s.bound);
  w.key("errors");
  string_array(w, s.errors);
  w.key("game");
  if (s.game) {
    w.string(game_id_word(*s.game));
  } else {
    w.null();
  }
  w.key("adapter").opt_string(s.adapter);
  w.key("packetsPerSec").uinteger(s.packetsPerSec);
  w.key("lastPacketAt").opt_integer(s.lastPacketAt);
  w.key("sessionId").opt_integer(s.sessionId);
  w.key("lapsRecorded").uinteger(s.lapsRecorded);
  w.key("currentLapSamples").uinteger(s.currentLapSamples);
  w.key("framesPerSec").uinteger(s.framesPerSec);
  w.key("unrecognizedPerSec").uinteger(s.unrecognizedPerSec);
  w.key("lastUnrecognized").opt_string(s.lastUnrecognized);
  if (s.probe) {
    serialize_status_probe(*s.probe, w);
  } else {
    w.key("probe").null();
  }
  w.key("recorderLog");
  string_array(w, s.recorderLog);
  w.key("capturePath").opt_string(s.capturePath);
  w.key("capturePackets").uinteger(s.capturePackets);
  w.end_object();
}

std::string status_to_json(const ListenerStatus& status) {
  std::string out;
  out.reserve(512);
  JsonWriter w(out);
  serialize_status(status, w);
  return out;
}

std::string describe_unrecognized(std::span<const std::uint8_t> packet) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = std::to_string(packet.size());
  out += " bytes, starts ";
  // Three bytes 0a ff 10 give "3 bytes, starts 0a ff 10"; a packet of 1000 bytes shows its first
  // 8. An empty packet adds no hex, and the text ends after "starts ".
  const std::size_t n = std::min<std::size_t>(packet.size(), 8);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kHex[packet[i] >> 4];
    out += kHex[packet[i] & 0x0f];
  }
  return out;
}

// The colon keeps ports apart that begin alike: "Port 80:" is no prefix of "Port 8080: ...".
std::string port_error_prefix(std::uint16_t port) { return "Port " + std::to_string(port) + ":"; }

void report_bind_result(StatusCell& cell, std::uint16_t port, const std::optional<std::string>& error) {
  auto guard = cell.lock();
  if (!guard) return;
  ListenerStatus& s = **guard;
  // The port's earlier outcome is removed from both lists before the new one is added, so repeated
  // reports leave one entry. With 9996 and 30000 bound, success for 20777 gives 9996, 20777,
  // 30000; a later failure takes 20777 out again and adds an error.
  std::erase(s.bound, port);
  const std::string prefix = port_error_prefix(port);
  std::erase_if(s.errors, [&](const std::string& e) { return e.starts_with(prefix); });
  if (!error) {
    s.bound.push_back(port);
    std::sort(s.bound.begin(), s.bound.end());
  } else {
    s.errors.push_back(prefix + " " + *error + " (retrying)");
  }
}

// Uses the same prefix as a bind error, so a later bind result for this port would clear it.
void report_reader_not_started(StatusCell& cell, std::uint16_t port, const std::string& error) {
  auto guard = cell.lock();
  if (!guard) return;
  (*guard)->errors.push_back(port_error_prefix(port) + " could not start its reader: " + error);
}

std::string tray_tooltip_text(const ListenerStatus& status) {
  // Without a detected game the lap count is left out, whatever its value.
  if (!status.game) return "Velomark \u00b7 waiting for telemetry";
  std::string out = "Velomark \u00b7 recording ";
  out += game_id_label(*status.game);
  out += " \u00b7 ";
  out += std::to_string(status.lapsRecorded);
  out += " laps this run";
  return out;
}

}  // namespace velomark
