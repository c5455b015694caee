#pragma once
// Start with the system: an XDG autostart entry that launches the program with "--minimized".
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace velomark {

struct AutostartOptions {
  std::filesystem::path dir;  // the autostart folder
  std::string file_name;      // "app.velomark.desktop.desktop"
  std::string app_name = "Velomark";
  std::filesystem::path executable;  // the program to launch
  std::vector<std::string> args{"--minimized"};
};

// $XDG_CONFIG_HOME/autostart (an absolute XDG_CONFIG_HOME), else $HOME/.config/autostart.
Result<std::filesystem::path> user_autostart_dir();

// The options for this program: the user's autostart folder, the identifier as the file name and
// the running executable.
Result<AutostartOptions> default_autostart_options();

class Autostart {
 public:
  explicit Autostart(AutostartOptions options) : o_(std::move(options)) {}

  // Writes the entry (replacing an older one in one step).
  Result<void> enable() const;
  // Removes the entry; no entry is fine.
  Result<void> disable() const;
  // An entry exists and the desktop has not switched it off (Hidden=true or
  // X-GNOME-Autostart-enabled=false).
  Result<bool> is_enabled() const;

  std::filesystem::path entry_path() const { return o_.dir / o_.file_name; }
  // The entry's text.
  Result<std::string> entry_text() const;

 private:
  AutostartOptions o_;
};

// One argument quoted for a desktop entry's Exec key (quoting rule, then the string escape rule).
std::string desktop_exec_quote(const std::string& arg);

}  // namespace velomark
