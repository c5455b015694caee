#include "shell/tray_backend_sni.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string_view>
#include <vector>
#include <mutex>
#include <thread>

#include "common/thread_name.h"

namespace velomark {

namespace {

constexpr std::string_view kThreadTray = "tray";

const char* kSniXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The menu, as desktops read it (the dbusmenu protocol, version 3).
const char* kMenuXml = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

constexpr guint32 kMenuRevision = 1;

std::atomic<int> g_instance_counter{0};

}  // namespace

struct SniTrayBackend::Impl {
  // Written before the loop starts, then only on the tray thread.
  TraySpec spec;
  TrayHandlers handlers;
  std::string bus_name;

  std::mutex mu;  // tooltip, bus name for other threads
  std::string tooltip;

  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  GDBusNodeInfo* menu_node = nullptr;
  guint menu_id = 0;
  std::thread thread;
  bool built = false;

  std::string current_tooltip() {
    std::lock_guard lk(mu);
    return tooltip;
  }

  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (spec.icon && spec.icon->width > 0 && spec.icon->height > 0 &&
        spec.icon->argb.size() == static_cast<size_t>(spec.icon->width) * spec.icon->height) {
      // ARGB32 in network byte order.
      std::string bytes;
      bytes.reserve(spec.icon->argb.size() * 4);
      for (uint32_t p : spec.icon->argb) {
        bytes += static_cast<char>(p >> 24);
        bytes += static_cast<char>(p >> 16);
        bytes += static_cast<char>(p >> 8);
        bytes += static_cast<char>(p);
      }
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", spec.icon->width, spec.icon->height, data);
    }
    return g_variant_builder_end(&b);
  }

  GVariant* property(const char* name) {
    const std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(spec.id.c_str());
    if (n == "Title") return g_variant_new_string("Velomark");
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "ToolTip") {
      const std::string t = current_tooltip();
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), t.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kSniMenuPath);
    return nullptr;
  }

  // Sends the answer to a click before the click's handler runs. The answer is only queued for
  // GDBus's writer thread, and a handler may end the process ("Quit") before that thread has
  // written it: the desktop would then see the click fail ("NoReply").
  void answer_before_acting(GDBusMethodInvocation* invocation, GVariant* value) {
    g_dbus_method_invocation_return_value(invocation, value);
    if (conn) g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  }

  void icon_event(TrayIconEvent::Kind kind, TrayButton button) {
    if (!handlers.on_icon) return;
    TrayIconEvent e;
    e.kind = kind;
    e.button = button;
    // The desktop reports a finished click.
    e.state = TrayButtonState::Up;
    handlers.on_icon(e);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const std::string m = method;
    // Answer first: a handler may take a moment (it asks the window thread).
    self->answer_before_acting(invocation, nullptr);
    if (m == "Activate")
      self->icon_event(TrayIconEvent::Kind::Click, TrayButton::Left);
    else if (m == "SecondaryActivate")
      self->icon_event(TrayIconEvent::Kind::Click, TrayButton::Middle);
    else if (m == "ContextMenu")
      self->icon_event(TrayIconEvent::Kind::Click, TrayButton::Right);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer user) {
    GVariant* v = static_cast<Impl*>(user)->property(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return v;
  }

  // Menu item ids on the bus: 0 is the root, entry i is i + 1.
  bool valid_item(gint32 id) const { return id >= 0 && static_cast<size_t>(id) <= spec.menu.size(); }

  static bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) return true;
    for (gsize i = 0; i < g_variant_n_children(names); ++i) {
      const gchar* n = nullptr;
      g_variant_get_child(names, i, "&s", &n);
      if (n && std::string_view(n) == name) return true;
    }
    return false;
  }

  GVariant* item_properties(gint32 id, GVariant* names) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      if (wanted(names, "children-display")) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const TrayMenuEntry& e = spec.menu[static_cast<size_t>(id - 1)];
      if (e.separator) {
        if (wanted(names, "type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
      } else {
        if (wanted(names, "label")) g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(e.text.c_str()));
        if (wanted(names, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
      }
      if (wanted(names, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (size_t i = 0; i < spec.menu.size(); ++i)
        g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), depth - 1, names));
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id, names), g_variant_builder_end(&children));
  }

  // A click on a menu entry; false for an unknown id.
  bool menu_event(gint32 id, const char* event) {
    if (!valid_item(id)) return false;
    if (id == 0 || std::string_view(event) != "clicked") return true;
    const TrayMenuEntry& e = spec.menu[static_cast<size_t>(id - 1)];
    if (!e.separator && e.enabled && handlers.on_menu) handlers.on_menu(e.id);
    return true;
  }

  static void on_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* inv, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const std::string m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = -1;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      if (!self->valid_item(parent)) {
        g_variant_unref(names);
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item %d", parent);
        return;
      }
      GVariant* l = self->layout(parent, depth, names);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", kMenuRevision, l));
    } else if (m == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
        gint32 id = 0;
        g_variant_get_child(ids, i, "i", &id);
        if (self->valid_item(id)) g_variant_builder_add(&b, "(i@a{sv})", id, self->item_properties(id, names));
      }
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* value = nullptr;
      if (self->valid_item(id)) {
        GVariant* props = self->item_properties(id, nullptr);
        value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
      }
      if (!value) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s", name);
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      std::string ev = event ? event : "";
      if (!self->valid_item(id)) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item %d", id);
        return;
      }
      self->answer_before_acting(inv, nullptr);
      self->menu_event(id, ev.c_str());
    } else if (m == "EventGroup") {
      GVariant* events = nullptr;
      g_variant_get(params, "(@a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::pair<gint32, std::string>> todo;
      for (gsize i = 0; i < g_variant_n_children(events); ++i) {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
        if (self->valid_item(id))
          todo.emplace_back(id, event ? event : "");
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_unref(events);
      self->answer_before_acting(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [id, ev] : todo) self->menu_event(id, ev.c_str());
    } else if (m == "AboutToShow") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(params, "(@ai)", &ids);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
        gint32 id = 0;
        g_variant_get_child(ids, i, "i", &id);
        if (!self->valid_item(id)) g_variant_builder_add(&errors, "i", id);
      }
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
    }
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer) {
    const std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
  }

  static void on_watcher_appeared(GDBusConnection* c, const gchar*, const gchar* owner, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    g_dbus_connection_call(c, owner, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void emit_signal(const char* name) {
    if (!conn) return;
    g_dbus_connection_emit_signal(conn, nullptr, kSniObjectPath, "org.kde.StatusNotifierItem", name, nullptr, nullptr);
  }

  // On the tray thread. Answers an empty text on success, else why there is no tray.
  std::string start_on_thread() {
    GError* err = nullptr;
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
      std::string why = err ? err->message : "no session bus";
      g_clear_error(&err);
      return why;
    }
    node = g_dbus_node_info_new_for_xml(kSniXml, &err);
    if (!node) {
      std::string why = err ? err->message : "bad interface";
      g_clear_error(&err);
      return why;
    }
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {nullptr}};
    object_id = g_dbus_connection_register_object(conn, kSniObjectPath, node->interfaces[0], &vtable, this, nullptr, &err);
    if (!object_id) {
      std::string why = err ? err->message : "can't export the tray icon";
      g_clear_error(&err);
      return why;
    }

    menu_node = g_dbus_node_info_new_for_xml(kMenuXml, &err);
    if (!menu_node) {
      std::string why = err ? err->message : "bad menu interface";
      g_clear_error(&err);
      return why;
    }
    static const GDBusInterfaceVTable menu_vtable = {on_menu_method, on_menu_property, nullptr, {nullptr}};
    menu_id = g_dbus_connection_register_object(conn, kSniMenuPath, menu_node->interfaces[0], &menu_vtable, this,
                                                nullptr, &err);
    if (!menu_id) {
      std::string why = err ? err->message : "can't export the tray menu";
      g_clear_error(&err);
      return why;
    }

    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_instance_counter);
    own_id = g_bus_own_name_on_connection(conn, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
    watch_id = g_bus_watch_name_on_connection(conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              on_watcher_appeared, nullptr, this, nullptr);
    return {};
  }

  void stop_on_thread() {
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (object_id) g_dbus_connection_unregister_object(conn, object_id);
    if (menu_id) g_dbus_connection_unregister_object(conn, menu_id);
    if (node) g_dbus_node_info_unref(node);
    if (menu_node) g_dbus_node_info_unref(menu_node);
    if (conn) g_object_unref(conn);
    watch_id = own_id = object_id = menu_id = 0;
    node = menu_node = nullptr;
    conn = nullptr;
  }
};

SniTrayBackend::SniTrayBackend() : impl_(std::make_unique<Impl>()) {}

SniTrayBackend::~SniTrayBackend() {
  if (impl_->loop) {
    g_main_context_invoke(
        impl_->ctx,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->ctx) g_main_context_unref(impl_->ctx);
}

Result<void> SniTrayBackend::build(const TraySpec& spec, TrayHandlers handlers) {
  if (impl_->built) return Error{"the tray icon exists already"};
  impl_->built = true;
  impl_->spec = spec;
  impl_->handlers = std::move(handlers);
  {
    std::lock_guard lk(impl_->mu);
    impl_->tooltip = spec.tooltip;
  }
  impl_->ctx = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->ctx, FALSE);

  std::promise<std::string> started;
  auto result = started.get_future();
  Impl* impl = impl_.get();
  try {
    impl_->thread = std::thread([impl, &started] {
      set_thread_name(kThreadTray);
      g_main_context_push_thread_default(impl->ctx);
      std::string why = impl->start_on_thread();
      const bool ok = why.empty();
      if (!ok) impl->stop_on_thread();
      started.set_value(std::move(why));  // `started` must not be touched after this
      if (ok) g_main_loop_run(impl->loop);
      impl->stop_on_thread();
      // Let the bus finish what was queued for this context.
      while (g_main_context_iteration(impl->ctx, FALSE)) {
      }
      g_main_context_pop_thread_default(impl->ctx);
    });
  } catch (const std::system_error& e) {
    return Error{std::string("can't start the tray thread: ") + e.what()};
  }
  std::string why = result.get();
  if (!why.empty()) {
    std::fprintf(stderr, "Velomark: no tray icon (%s)\n", why.c_str());
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    impl_->loop = nullptr;
    g_main_context_unref(impl_->ctx);
    impl_->ctx = nullptr;
  }
  return {};
}

void SniTrayBackend::set_tooltip(std::string_view text) {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->tooltip == text) return;
    impl_->tooltip = std::string(text);
  }
  if (!impl_->loop) return;
  g_main_context_invoke(
      impl_->ctx,
      [](gpointer user) -> gboolean {
        static_cast<Impl*>(user)->emit_signal("NewToolTip");
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

std::string SniTrayBackend::bus_name() const {
  if (!impl_->loop) return {};
  return impl_->bus_name;
}

}  // namespace velomark
