#pragma once
// The tray icon on Linux desktops: a StatusNotifierItem of our own on the session bus (tray_sni_item)
// with its menu exported in the dbusmenu protocol (tray_dbus_menu; by hand: the library's server
// delivers clicks through the process's default GLib context, which nothing runs in the browser
// frontend). The desktop opens the menu on a right click. Both objects are served by a GLib main
// loop of their own on a thread "tray", which also owns the bus name and registers with the
// desktop's StatusNotifierWatcher.
#include <memory>
#include <string>

#include "core/tray_backend.h"

namespace velomark {

class SniTrayBackend final : public TrayBackend {
 public:
  SniTrayBackend();
  ~SniTrayBackend() override;
  SniTrayBackend(const SniTrayBackend&) = delete;
  SniTrayBackend& operator=(const SniTrayBackend&) = delete;

  // Without a session bus there is no tray: a warning on standard error, and success, so that the
  // program still runs (headless, in a browser). Building twice fails.
  Result<void> build(const TraySpec& spec, TrayHandlers handlers) override;
  void set_tooltip(std::string_view text) override;

  // The well-known name on the session bus ("org.kde.StatusNotifierItem-PID-N"); empty when not on
  // a bus.
  std::string bus_name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kSniObjectPath = "/StatusNotifierItem";
inline constexpr const char* kSniMenuPath = "/MenuBar";

}  // namespace velomark
