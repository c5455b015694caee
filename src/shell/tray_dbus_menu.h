#pragma once
// The tray's menu as desktops read it: a com.canonical.dbusmenu object (protocol version 3) on a
// D-Bus connection. Item ids on the bus: 0 is the root, entry i of the menu is i + 1.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tray_backend.h"
#include "shell/dbus_object.h"

namespace velomark {

class TrayDbusMenu {
 public:
  // `on_click` gets the id of an enabled entry that was clicked.
  TrayDbusMenu(std::vector<TrayMenuEntry> entries, std::function<void(std::string_view item_id)> on_click);
  ~TrayDbusMenu();
  TrayDbusMenu(const TrayDbusMenu&) = delete;
  TrayDbusMenu& operator=(const TrayDbusMenu&) = delete;

  // On the thread whose default context serves the connection. Empty on success, else why not.
  std::string export_on(GDBusConnection* conn, const char* path);
  void unexport();

 private:
  bool valid_item(gint32 id) const;
  GVariant* item_properties(gint32 id, GVariant* names) const;
  GVariant* layout(gint32 id, gint32 depth, GVariant* names) const;
  void clicked(gint32 id, std::string_view event);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer user);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer);

  std::vector<TrayMenuEntry> entries_;
  std::function<void(std::string_view)> on_click_;
  DbusObject object_;  // last: unexported before the state its handlers read goes
};

}  // namespace velomark
