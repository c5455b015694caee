#pragma once
// Shared pieces of the intake tests: a recording app handle, a database, loopback UDP and polling.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/db_handle.h"
#include "listener/capture_format.h"
#include "listener/listener_status.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/udp.h"
#include "support/wait.h"

namespace velomark::test {

inline DbHandlePtr open_test_db(const TempDir& dir) {
  auto conn = open_database(dir.file("velomark.sqlite"));
  if (!conn.ok()) throw std::runtime_error(conn.error());
  return std::make_shared<DbHandle>(std::move(conn).value());
}

// The intake's current status (an empty one when its lock is poisoned).
inline ListenerStatus read_status(StatusCell& cell) {
  auto s = cell.lock();
  return s ? **s : ListenerStatus{};
}

// Polls the status until `cond` holds and answers it; fails the test, naming the last status, otherwise.
inline ListenerStatus wait_status(StatusCell& cell, const std::function<bool(const ListenerStatus&)>& cond) {
  ListenerStatus last;
  EXPECT_TRUE(wait_until([&] {
    last = read_status(cell);
    return cond(last);
  })) << status_to_json(last);
  return last;
}

// The file's bytes; empty when it cannot be read.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of a capture file; throws on a malformed or cut-off file.
inline std::vector<CaptureRecord> parse_capture(const std::vector<std::uint8_t>& file) {
  auto contents = velomark::parse_capture(file);
  if (!contents) throw std::runtime_error("no capture magic");
  if (contents->cut_short) throw std::runtime_error("capture cut short");
  return std::move(contents->records);
}

}  // namespace velomark::test
