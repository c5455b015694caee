// Start with the system: the XDG autostart entry that launches the program with "--minimized".
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

using test::read_file;
using test::TempDir;

// The "autostart" folder is only named here, not created, so enable() has to make it before it can
// write the entry.
AutostartOptions options_in(const TempDir& dir, std::string exe = "/opt/velomark/velomark") {
  AutostartOptions o;
  o.dir = dir.path() / "autostart";
  o.file_name = "app.velomark.desktop.desktop";
  o.executable = std::move(exe);
  return o;
}

TEST(Autostart, EnableQueryDisable) {
  TempDir dir;
  Autostart a(options_in(dir));
  // Neither the folder nor the entry exists yet. That has to come back as a successful "off", not
  // as an error.
  auto on = a.is_enabled();
  ASSERT_TRUE(on.ok());
  EXPECT_FALSE(*on);

  ASSERT_TRUE(a.enable().ok());
  EXPECT_TRUE(*a.is_enabled());
  EXPECT_EQ(read_file(a.entry_path()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velomark\n"
            "Comment=Starts Velomark minimised to the tray\nExec=\"/opt/velomark/velomark\" \"--minimized\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(a.enable().ok());  // again: the same entry, nothing else left behind
  size_t files = 0;
  // The iterator lists dot files too, so a hidden temporary file left by the second enable() would
  // raise the count above 1.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() / "autostart")) ++files;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(*a.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(a.entry_path()));
  EXPECT_TRUE(a.disable().ok());  // nothing to remove is fine
}

TEST(Autostart, AnEntryTheDesktopSwitchedOffCountsAsOff) {
  TempDir dir;
  Autostart a(options_in(dir));
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // enable() writes a fresh entry on each pass. Otherwise the "Hidden=true" of the first pass
    // would still be there and the second key would not be tested on its own.
    ASSERT_TRUE(a.enable().ok());
    // The temporary stream closes at the end of this statement, so the line is on disk before
    // is_enabled() reads the file.
    std::ofstream(a.entry_path(), std::ios::app) << line << "\n";
    EXPECT_FALSE(*a.is_enabled()) << line;
  }
  // The same keys in another group do not count.
  ASSERT_TRUE(a.enable().ok());
  std::ofstream(a.entry_path(), std::ios::app) << "[Desktop Action x]\nHidden=true\n";
  EXPECT_TRUE(*a.is_enabled());
}

TEST(Autostart, TheProgramPathIsQuotedAndEscaped) {
  struct Case {
    const char* path;
    // The text as it stands in the file, escaped twice: once inside the quotes and once as a
    // desktop entry string. A quote gets two backslashes before it, one backslash becomes four,
    // and a percent sign is doubled.
    const char* exec;
  } cases[] = {
      {"/opt/Velomark App/velomark", R"("/opt/Velomark App/velomark")"},
      {"/home/a\"b/velomark", R"("/home/a\\"b/velomark")"},
      {"/home/$USER/velomark", R"("/home/\\$USER/velomark")"},
      {"/home/`x`/velomark", R"("/home/\\`x\\`/velomark")"},
      {"/home/a\\b/velomark", R"("/home/a\\\\b/velomark")"},
      {"/home/100%/velomark", R"("/home/100%%/velomark")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;

  TempDir dir;
  // The line break would end the Exec line and start a second Exec key, so enable() refuses the
  // path and writes no file.
  Autostart bad(options_in(dir, "/opt/velo\nExec=/bin/evil"));
  auto r = bad.enable();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the program's path can't be written into an autostart entry");
  EXPECT_FALSE(std::filesystem::exists(bad.entry_path()));
}

TEST(Autostart, TheFolderFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards the pointer
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/velomark-config", 1);
  auto d = user_autostart_dir();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, std::filesystem::path("/tmp/velomark-config/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  ::setenv("HOME", "/home/driver", 1);
  EXPECT_EQ(*user_autostart_dir(), std::filesystem::path("/home/driver/.config/autostart"));
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace velomark
