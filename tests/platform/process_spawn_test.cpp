// The link opener gets the link as one argument, without any shell in between.
#include "platform/process_spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

using test::read_file;
using test::TempDir;

TEST(LinkOpener, TheLinkArrivesAsOneArgument) {
  TempDir dir;
  const auto out = dir.path() / "args.txt";
  // This file appears only if a shell runs one of the "touch" commands inside the link.
  const auto marker = dir.path() / "pwned";
  const auto script = dir.path() / "fake-xdg-open";
  {
    // The block closes the script before it is started, since Linux refuses to execute a file that
    // is still open for writing.
    std::ofstream s(script);
    // The argument count and the arguments go to a ".tmp" file that is then renamed, so the wait
    // loop below can't see a half-written result.
    s << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << out.string()
      << ".tmp'\nmv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  ::chmod(script.c_str(), 0755);

  const std::string url =
      "https://velomark.app/l/a b?x=1&y=2;touch " + marker.string() + " $(touch " + marker.string() + ") '\"";
  auto r = open_link_in_browser(url, script.string());
  ASSERT_TRUE(r.ok()) << r.error();

  // The opener runs on its own after the call returns, so its output is polled for. After 20
  // seconds the comparison below fails instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(out), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(LinkOpener, AMissingOpenerIsAnError) {
  auto r = open_link_in_browser("https://velomark.app", "/nonexistent/xdg-open");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not start /nonexistent/xdg-open: No such file or directory");
}

}  // namespace
}  // namespace velomark
