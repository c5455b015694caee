#pragma once
// The running intake as the commands see it: the kept packet sender, the current UDP readers with
// their stop flag, the shared status and capture cells, and what the intake threads share with
// the others.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/app_handle.h"
#include "common/locked_cell.h"
#include "db/db_handle.h"
#include "listener/capture.h"
#include "listener/listener_status.h"
#include "listener/raw_packet.h"
#include "listener/udp_reader.h"

namespace velomark {

struct ListenerControl {
  PacketSender packet_sender;            // keeps the channel open for the life of the application
  StopFlag udp_stop;                     // the current readers' flag; set once, never reset
  std::vector<std::thread> udp_readers;  // in port order
  StatusCellPtr status;
  CaptureCellPtr capture;
  CrossThreadStatePtr shared;  // handed to every reader started

  ListenerControl() = default;
  ListenerControl(ListenerControl&&) noexcept = default;
  ListenerControl& operator=(ListenerControl&& o) noexcept;
  // Stops and joins the readers (a control is dropped only in tests).
  ~ListenerControl();
};

// Starts "telemetry-processor", one "udp-<port>" reader per port, then "acc-shared-memory".
ListenerControl start_listeners(std::shared_ptr<AppHandle> app, DbHandlePtr db, CrossThreadStatePtr shared,
                                std::vector<std::uint16_t> ports);

// Stops and joins the current readers, resets the port members of the status and starts one new
// reader per port. The caller holds the listener lock.
void restart_udp_listeners(ListenerControl& control, std::span<const std::uint16_t> ports);

}  // namespace velomark
