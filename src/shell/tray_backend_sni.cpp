#include "shell/tray_backend_sni.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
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
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::map<DbusmenuMenuitem*, std::string> item_ids;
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
    g_dbus_method_invocation_return_value(invocation, nullptr);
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

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->item_ids.find(item);
    if (it != self->item_ids.end() && self->handlers.on_menu) self->handlers.on_menu(it->second);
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

    menu_server = dbusmenu_server_new(kSniMenuPath);
    menu_root = dbusmenu_menuitem_new();
    for (const auto& entry : spec.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        item_ids[item] = entry.id;
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      }
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      dbusmenu_menuitem_child_append(menu_root, item);
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server, menu_root);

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
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (node) g_dbus_node_info_unref(node);
    if (conn) g_object_unref(conn);
    watch_id = own_id = object_id = 0;
    menu_server = nullptr;
    menu_root = nullptr;
    node = nullptr;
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
