#pragma once
// One object exported on a D-Bus connection, and answering a method call whose handler acts after
// the answer.
#include <gio/gio.h>

#include <string>

namespace velomark {

// Owns the registration of one interface at one path; unexports on destruction.
class DbusObject {
 public:
  DbusObject() = default;
  ~DbusObject() { unexport(); }
  DbusObject(const DbusObject&) = delete;
  DbusObject& operator=(const DbusObject&) = delete;

  // Registers the single interface `xml` describes at `path`, served by `vtable` with `user`.
  // On the thread whose default context serves the connection. Empty on success, else why not;
  // `what` names the object in the texts GLib gives none for.
  std::string export_on(GDBusConnection* conn, const char* path, const char* xml, const GDBusInterfaceVTable* vtable,
                        gpointer user, const char* what);
  void unexport();

  // Null until exported.
  GDBusConnection* connection() const { return conn_; }

 private:
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
};

// Answers the call and waits until the answer is on the wire. GDBus only queues it for its writer
// thread, and what the caller asked for may end the process ("Quit") before that thread has
// written it: the caller would then see the call fail ("NoReply").
inline void answer_before_acting(GDBusMethodInvocation* invocation, GVariant* value) {
  GDBusConnection* conn = g_dbus_method_invocation_get_connection(invocation);
  g_object_ref(conn);
  g_dbus_method_invocation_return_value(invocation, value);  // releases the invocation
  g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
}

}  // namespace velomark
