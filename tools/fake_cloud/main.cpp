// The fake cloud as a program, for the browser tests and by hand: prints one JSON line with its
// addresses on standard output, then serves until it is signalled (SIGTERM, SIGINT) or, when its
// input is a pipe or socket, until it closes (so a test runner that dies takes it along).
//
//   fake_cloud [--tls CERT_PEM KEY_PEM]
//   -> {"url":"http://127.0.0.1:41234","otherUrl":"http://127.0.0.1:41235"}
//
// Driven over HTTP on the main address: GET /_fake/requests, GET /_fake/store,
// POST /_fake/script {"route":"POST /api/sync","answer":{"status":500,"body":"..."},"times":1},
// POST /_fake/token {"token":"..."}, POST /_fake/reset.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "fake_cloud/server/fake_cloud.h"

int main(int argc, char** argv) {
  velomark::fake::FakeCloud::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
      options.tls_cert_file = argv[++i];
      options.tls_key_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fake_cloud [--tls CERT_PEM KEY_PEM]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked in every thread, taken below by sigwait.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  velomark::fake::FakeCloud cloud(options);
  nlohmann::json line = {{"url", cloud.url()}, {"otherUrl", cloud.other_url()}};
  std::cout << line.dump() << std::endl;

  struct stat in {};
  if (::fstat(STDIN_FILENO, &in) == 0 && (S_ISFIFO(in.st_mode) || S_ISSOCK(in.st_mode))) {
    std::thread([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {}
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
