#pragma once
// The tray icon as desktops see it: an org.kde.StatusNotifierItem object on a D-Bus connection,
// with the icon's image, title and tooltip, the clicks on it (a left click, Activate, is a
// left-button release on the icon) and the path of its menu.
#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/tray_backend.h"
#include "shell/dbus_object.h"

namespace velomark {

class TraySniItem {
 public:
  TraySniItem(const TraySpec& spec, std::string menu_path, std::function<void(const TrayIconEvent&)> on_icon);
  ~TraySniItem();
  TraySniItem(const TraySniItem&) = delete;
  TraySniItem& operator=(const TraySniItem&) = delete;

  // On the thread whose default context serves the connection. Empty on success, else why not.
  std::string export_on(GDBusConnection* conn, const char* path);
  void unexport();

  // From any thread; false when the text is the one shown already.
  bool set_tooltip(std::string_view text);
  // On the serving thread: tells the desktop to read the tooltip again.
  void announce_tooltip();

 private:
  GVariant* property(std::string_view name);
  GVariant* pixmaps() const;
  void clicked(TrayButton button);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer user);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer user);

  const std::string id_;
  const std::optional<TrayIconImage> icon_;
  const std::string menu_path_;
  std::function<void(const TrayIconEvent&)> on_icon_;

  std::mutex mu_;  // the tooltip is set from any thread
  std::string tooltip_;

  std::string path_;
  DbusObject object_;  // last: unexported before the state its handlers read goes
};

}  // namespace velomark
