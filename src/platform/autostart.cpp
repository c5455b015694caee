/*
 * Builds the text of a desktop entry, puts it in the user's autostart folder and reads it back to
 * tell whether the desktop would still act on it. The options hold the folder, file name, program
 * and arguments; the methods work from these and the file on disk, and keep no state of their own
 * between calls. enable() builds the whole text first, so a path or argument that can't be written
 * stops it before the disk is touched.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/executable.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace velomark {

namespace {

std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r");
  auto e = s.find_last_not_of(" \t\r");
  // For a string of blanks both positions are npos, and substr would throw on such a start.
  if (b == std::string::npos) return {};
  return s.substr(b, e - b + 1);
}

}  // namespace

Result<std::filesystem::path> user_autostart_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return Error{"can't find the user's configuration folder (HOME is not set)"};
}

Result<AutostartOptions> default_autostart_options() {
  VELOMARK_TRY(dir, user_autostart_dir());
  VELOMARK_TRY(exe, current_executable_path());
  AutostartOptions o;
  o.dir = *dir;
  o.file_name = std::string(kAppIdentifier) + ".desktop";
  o.executable = *exe;
  return o;
}

std::string desktop_exec_quote(const std::string& arg) {
  // Quoting rule: inside double quotes, ", `, $ and \ take a backslash.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // String rule, applied when the file is read before the quoting rule: a backslash is written
  // twice; a percent sign is a field code unless doubled.
  std::string out;
  // One backslash in an argument is two after the first loop and four in the file; a$b ends as
  // "a\\$b" and 50% as "50%%".
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

Result<std::string> Autostart::entry_text() const {
  // A newline in a path or argument would end the Exec line and turn the rest into further keys,
  // so control characters are refused rather than escaped.
  auto has_control = [](const std::string& s) {
    // Unsigned, so that the bytes of UTF-8 letters don't compare as negative and count as control
    // characters.
    for (unsigned char c : s)
      if (c < 0x20 || c == 0x7f) return true;
    return false;
  };
  std::string exe = o_.executable.string();
  if (exe.empty() || has_control(exe)) return Error{"the program's path can't be written into an autostart entry"};
  std::string exec = desktop_exec_quote(exe);
  for (const auto& a : o_.args) {
    if (has_control(a)) return Error{"an argument can't be written into an autostart entry"};
    exec += ' ';
    exec += desktop_exec_quote(a);
  }
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.0\n";
  t += "Name=" + o_.app_name + "\n";
  t += "Comment=Starts " + o_.app_name + " minimised to the tray\n";
  t += "Exec=" + exec + "\n";
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

Result<void> Autostart::enable() const {
  VELOMARK_TRY(text, entry_text());
  std::error_code ec;
  std::filesystem::create_directories(o_.dir, ec);
  if (ec) return Error{"can't create " + o_.dir.string() + ": " + ec.message()};

  const auto target = entry_path();
  // In the same folder as the target, so that the rename stays within one file system and replaces
  // the entry in one step.
  const auto tmp = o_.dir / ("." + o_.file_name + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error{"can't write " + tmp.string() + ": " + errno_text(errno)};
  if (const int err = write_fully(fd, *text)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error{"can't write " + tmp.string() + ": " + errno_text(err)};
  }
  // The bytes must reach the disk before the rename gives them the final name, or a crash could
  // leave an empty or partial entry there.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error{"can't write " + tmp.string() + ": " + errno_text(err)};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return Error{"can't write " + target.string() + ": " + errno_text(err)};
  }
  return {};
}

Result<void> Autostart::disable() const {
  const auto target = entry_path();
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    return Error{"can't remove " + target.string() + ": " + errno_text(errno)};
  return {};
}

Result<bool> Autostart::is_enabled() const {
  const auto target = entry_path();
  std::ifstream in(target);
  if (!in) {
    if (errno == ENOENT || !std::filesystem::exists(target)) return false;
    return Error{"can't read " + target.string() + ": " + errno_text(errno)};
  }
  std::string line;
  // Keys count only inside the main group; the same key under another heading, such as an
  // action's, is skipped.
  bool in_main_group = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  // Neither key has to be present: an entry without them counts as enabled.
  return true;
}

}  // namespace velomark
