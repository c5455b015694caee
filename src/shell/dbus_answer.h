#pragma once
// Answering a D-Bus method call whose handler acts after the answer.
#include <gio/gio.h>

namespace velomark {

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
