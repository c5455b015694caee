/*
 * Answers the commands that show and change the telemetry intake: its status, settings, UDP ports
 * and packet capture. The bodies take the listener lock before the status or capture lock, copy
 * what they need and build their JSON once the locks are released. Without a listener control,
 * reading gives empty values, while changing ports or capture is refused. The register function at
 * the end ties each command name to its body.
 */
#include "commands/listener_commands.h"

#include <algorithm>
#include <filesystem>

#include "commands/dispatcher.h"
#include "common/json_writer.h"
#include "common/time.h"
#include "db/settings.h"
#include "db/sqlite.h"

namespace velomark {

CommandAnswer respond_listener_status(const Result<ListenerStatus>& status) {
  if (!status) return status.failure();
  return CommandAnswer::value(status_to_json(*status));
}

Result<ListenerStatus> read_listener_status(ListenerSlot& listener) {
  VELOMARK_TRY(slot, listener.lock());
  // No listener control is a normal state for a reader, so it gets a default status and not an
  // error.
  if (!**slot) return ListenerStatus{};
  VELOMARK_TRY(st, (**slot)->status->lock());
  return snapshot_listener_status(**st);
}

CommandAnswer get_status_body(ListenerSlot& listener) {
  return respond_listener_status(read_listener_status(listener));
}

CommandAnswer get_settings_body(ListenerSlot& listener, std::string_view data_dir,
                                const std::atomic<bool>& close_to_tray) {
  // Filled under the locks and written out after them; without a listener control it stays empty
  // and udpPorts becomes [].
  std::vector<std::uint16_t> ports;
  bool close = false;
  {
    VELOMARK_TRY(slot, listener.lock());
    if (**slot) {
      VELOMARK_TRY(st, (**slot)->status->lock());
      ports = (*st)->ports;
    }
    close = close_to_tray.load(std::memory_order_relaxed);
  }
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("udpPorts");
  w.begin_array();
  for (auto p : ports) w.uinteger(p);
  w.end_array();
  w.key("dataDir").string(data_dir);
  w.key("closeToTray").boolean(close);
  w.end_object();
  return CommandAnswer::value(std::move(out));
}

std::vector<std::uint16_t> usable_ports(std::span<const std::uint16_t> ports) {
  std::vector<std::uint16_t> out;
  // The element type already caps a port at 65535, so only the lower bound is checked. For example
  // 20777, 80, 5300, 20777 ends as 5300, 20777.
  for (auto p : ports)
    if (p >= 1024) out.push_back(p);
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring repeats, so the list must be sorted first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string join_ports(std::span<const std::uint16_t> ports) {
  std::string out;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ports[i]);
  }
  return out;
}

CommandAnswer set_udp_ports_body(DbHandle& db, ListenerSlot& listener, std::span<const std::uint16_t> ports) {
  const std::vector<std::uint16_t> list = usable_ports(ports);
  if (list.empty()) return CommandAnswer::error(kPortsRefused);
  static_assert(kMaxUdpPorts == 16, "kTooManyPorts names the limit");
  // Counted after filtering, so 17 entries with one repeat still pass as 16.
  if (list.size() > kMaxUdpPorts) return CommandAnswer::error(kTooManyPorts);
  const std::string text = join_ports(list);

  {
    // The guard ends with this block, so the database lock is never held while the listener lock
    // is taken below. The ports are stored before the restart and stay stored if a later step
    // answers an error.
    VELOMARK_TRY(conn, db.lock());
    try {
      set_setting(conn->conn(), kSettingUdpPorts, text);
    } catch (const DbError& e) {
      return CommandAnswer::error(db_error_text(e));
    }
  }

  // The lambda lets VELOMARK_TRY return a Result here, so failures and the new status share one
  // way out. The listener lock is held from the restart to the snapshot, so no other holder of it
  // can come between.
  Result<ListenerStatus> status = [&]() -> Result<ListenerStatus> {
    VELOMARK_TRY(slot, listener.lock());
    const auto& running = **slot;  // the listeners, absent outside the desktop program
    if (!running) return Error{kOnlyDesktopApp};
    ListenerControl& control = *running;
    restart_udp_listeners(control, list);
    VELOMARK_TRY(st, control.status->lock());
    return snapshot_listener_status(**st);
  }();
  return respond_listener_status(status);
}

CommandAnswer set_capture_body(ListenerSlot& listener, std::string_view data_dir, bool enabled) {
  const std::filesystem::path captures_dir = std::filesystem::path(data_dir) / kCapturesFolder;

  auto switch_and_show = [&]() -> Result<std::optional<std::string>> {
    VELOMARK_TRY(slot, listener.lock());
    const auto& running = **slot;  // the listeners, absent outside the desktop program
    if (!running) return Error{kOnlyDesktopApp};
    ListenerControl& control = *running;
    Result<std::optional<std::string>> switched = [&]() -> Result<std::optional<std::string>> {
      // This guard lives only in the inner lambda, so the capture lock is released before the
      // status lock is taken.
      VELOMARK_TRY(cap, control.capture->lock());
      return switch_capture(**cap, captures_dir, enabled, now_unix_ms());
    }();
    // The status shows the change at once rather than at the processor's next tick, so a page
    // that asks right after the answer never sees the old capture.
    if (switched) {
      // If the status lock fails, only this early update is skipped; the switch has already
      // happened and its result is still answered.
      if (auto st = control.status->lock()) {
        (*st)->capturePath = *switched;
        (*st)->capturePackets = 0;
      }
    }
    return switched;
  };
  VELOMARK_TRY(path, switch_and_show());
  // A successful switch without a path answers null; otherwise the path goes out as a JSON string.
  if (!*path) return CommandAnswer::null();
  std::string out;
  append_json_string(out, **path);
  return CommandAnswer::value(std::move(out));
}

// The state is looked up on each request, so registering works before start-up has provided it.
void register_listener_commands(Dispatcher& d) {
  d.define("get_status", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    return get_status_body((*state)->listener);
  });
  d.define("get_settings", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    auto& s = **state;
    return get_settings_body(s.listener, s.data_dir, s.close_to_tray);
  });
  d.define("set_udp_ports", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    VELOMARK_TRY(ports, call.args().port_list("ports"));
    auto& s = **state;
    return set_udp_ports_body(*s.db, s.listener, *ports);
  });
  d.define("set_capture", [](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(state, call.state());
    VELOMARK_TRY(enabled, call.args().boolean("enabled"));
    auto& s = **state;
    return set_capture_body(s.listener, s.data_dir, *enabled);
  });
}

}  // namespace velomark
