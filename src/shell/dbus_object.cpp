/*
 * Exports one D-Bus interface from its XML description and takes it back, keeping the parsed node,
 * the registration id and a connection reference as members, so that unexport() also cleans up
 * after an export that failed halfway.
 */
#include "shell/dbus_object.h"

namespace velomark {

std::string DbusObject::export_on(GDBusConnection* conn, const char* path, const char* xml,
                                  const GDBusInterfaceVTable* vtable, gpointer user, const char* what) {
  GError* err = nullptr;
  node_ = g_dbus_node_info_new_for_xml(xml, &err);
  if (!node_) {
    std::string why = err ? err->message : std::string("bad ") + what + " interface";
    g_clear_error(&err);
    return why;
  }
  // No free function goes with `user`: it stays the caller's and must outlive the registration.
  registration_ = g_dbus_connection_register_object(conn, path, node_->interfaces[0], vtable, user, nullptr, &err);
  if (!registration_) {
    std::string why = err ? err->message : std::string("can't export the ") + what;
    g_clear_error(&err);
    return why;
  }
  conn_ = G_DBUS_CONNECTION(g_object_ref(conn));
  return {};
}

void DbusObject::unexport() {
  if (registration_ && conn_) g_dbus_connection_unregister_object(conn_, registration_);
  if (node_) g_dbus_node_info_unref(node_);
  if (conn_) g_object_unref(conn_);
  // Back to the empty state, so the destructor does nothing more after an explicit unexport().
  registration_ = 0;
  node_ = nullptr;
  conn_ = nullptr;
}

}  // namespace velomark
