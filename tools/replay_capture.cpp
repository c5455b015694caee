// replay_capture: sends the datagrams of a raw packet capture (.xvcap) to a UDP port on this machine.
//
// Usage: replay_capture FILE PORT [--speed X] [--host 127.0.0.1]
//   --speed X  pace relative to the recording (1 = as recorded, 10 = ten times faster, 0 = as fast as possible)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "listener/capture_format.h"
#include "packets/udp_sender.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: replay_capture FILE PORT [--speed X] [--host ADDRESS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int port = std::atoi(argv[2]);
  double speed = 1.0;
  std::string host = "127.0.0.1";
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--speed")
      speed = std::atof(argv[i + 1]);
    else if (opt == "--host")
      host = argv[i + 1];
  }
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "bad port %s\n", argv[2]);
    return 2;
  }
  const auto capture = velomark::read_capture_file(path);
  if (!capture) {
    std::fprintf(stderr, "%s is not a readable capture file\n", path.c_str());
    return 1;
  }
  const auto& records = capture->records;
  if (capture->cut_short) std::fprintf(stderr, "%s ends inside a record; that record is left out\n", path.c_str());
  const velomark::packets::UdpSender udp(static_cast<std::uint16_t>(port), host);
  if (!udp.ok()) {
    std::fprintf(stderr, "bad address %s\n", host.c_str());
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  for (const auto& r : records) {
    if (speed > 0) {
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double, std::milli>(r.ms / speed));
      std::this_thread::sleep_until(due);
    }
    if (udp.send(r.bytes)) ++sent;
  }
  std::printf("sent %zu of %zu datagrams\n", sent, records.size());
  return sent == records.size() ? 0 : 1;
}
