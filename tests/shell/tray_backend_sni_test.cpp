// The StatusNotifierItem tray on a private session bus: its properties, the clicks a desktop sends,
// the exported menu and the tooltip updates.
#include "shell/tray_backend_sni.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/app_icon.h"
#include "support/child_process.h"

namespace velomark {
namespace {

// Runs the tray against a dbus-daemon shared by the suite, while each test gets its own main
// context and client connection to play the desktop. Signals and method calls meant for the client
// are dispatched only while wait_until turns ctx_. The tray's handlers just append to the event
// lists under mu_, and the tests poll those lists until the expected number has arrived.
class SniTrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the daemon address_ stays empty, which SetUp takes as the sign to skip each test.
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
    // The daemon picks its own address and prints it on standard output, so the tests must read
    // that line before anything can connect.
    daemon_ = new test::ChildProcess("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {});
    auto line = daemon_->wait_for_line("unix:", std::chrono::seconds(20));
    if (line) {
      // The line end is stripped because the text is used as it stands, both for the client's
      // connection and in the environment, which is how the tray finds the same bus.
      address_ = *line;
      while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }

  void SetUp() override {
    if (address_.empty()) GTEST_SKIP() << "no dbus-daemon";
    ctx_ = g_main_context_new();
    // GIO delivers signals and calls to exported objects in the context that was the thread's
    // default when they were subscribed or registered. Pushed here, ctx_ receives them for the
    // whole test; otherwise they would go to the global context, which nothing here runs.
    g_main_context_push_thread_default(ctx_);
    GError* err = nullptr;
    // The message bus flag makes GIO say Hello to the daemon and get a unique name, without which
    // the bus would not route the client's calls.
    client_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_NE(client_, nullptr) << (err ? err->message : "");
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed connection, so either pointer may still be null.
    if (client_) g_object_unref(client_);
    if (ctx_) {
      g_main_context_pop_thread_default(ctx_);
      g_main_context_unref(ctx_);
    }
  }

  // Entries get their bus ids from their position, starting at 1: open is 1, hud 2, the separator
  // 3 and quit 4. Id 0 is the root of the menu.
  TraySpec spec() {
    TraySpec s;
    s.id = "velomark";
    s.tooltip = "Velomark \xC2\xB7 waiting for telemetry";
    s.menu = {{"open", "Open Velomark"}, {"hud", "Toggle HUD overlay"}, {"", "", true}, {"quit", "Quit Velomark"}};
    s.menu_on_left_click = false;
    s.icon = render_app_icon(32);
    return s;
  }
  // The handlers lock because they may run on another thread than the one polling the lists. They
  // capture this, so the tray has to be gone before the fixture is; the tests keep it as a local
  // variable.
  TrayHandlers handlers() {
    TrayHandlers h;
    h.on_icon = [this](const TrayIconEvent& e) {
      std::lock_guard lk(mu_);
      icon_events_.push_back(e);
    };
    h.on_menu = [this](std::string_view id) {
      std::lock_guard lk(mu_);
      menu_events_.emplace_back(id);
    };
    return h;
  }

  // Blocks for up to 20 seconds without running ctx_, so it can't reach an object that the client
  // itself exports there. A floating args is consumed. The caller owns the reply; an error gives
  // null and also fails the test, so polling for something that may not be there yet needs a
  // different call.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args,
                 const char* reply_type) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(client_, dest.c_str(), path, iface, method, args,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              20000, nullptr, &err);
    EXPECT_NE(r, nullptr) << method << ": " << (err ? err->message : "");
    if (err) g_error_free(err);
    return r;
  }
  GVariant* property(const std::string& dest, const char* name) {
    GVariant* r = call(dest, kSniObjectPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!r) return nullptr;
    GVariant* v = nullptr;
    // Unpacking "v" gives a new reference, so the value outlives the reply released on the next
    // line and the caller must unref it.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  std::string string_property(const std::string& dest, const char* name) {
    GVariant* v = property(dest, name);
    if (!v) return {};
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return s;
  }
  // ToolTip is a structure of icon name, icon pixmaps, title and text, so the title is child 2.
  // "&s" only borrows the characters from v, hence the copy before v is released.
  std::string tooltip_title(const std::string& dest) {
    GVariant* v = property(dest, "ToolTip");
    if (!v) return {};
    const gchar* title = nullptr;
    g_variant_get_child(v, 2, "&s", &title);
    std::string s = title ? title : "";
    g_variant_unref(v);
    return s;
  }
  // Dispatches whatever is pending without blocking, then tests the condition, every 10 ms for up
  // to 20 seconds. The last check after the loop counts a condition that came true during the
  // final sleep. cond runs many times, so it must release what it allocates on each failed try.
  bool wait_until(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(ctx_, FALSE)) {}
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }

  static inline test::ChildProcess* daemon_ = nullptr;
  static inline std::string address_;
  GMainContext* ctx_ = nullptr;
  GDBusConnection* client_ = nullptr;
  // Guards icon_events_ and menu_events_. It is not recursive: a test must not hold it around
  // wait_until when the condition locks it too.
  std::mutex mu_;
  std::vector<TrayIconEvent> icon_events_;
  std::vector<std::string> menu_events_;
};

TEST_F(SniTrayTest, PropertiesClicksAndTooltip) {
  SniTrayBackend tray;
  ASSERT_TRUE(tray.build(spec(), handlers()).ok());
  const std::string name = tray.bus_name();
  ASSERT_FALSE(name.empty());
  // The name is owned asynchronously.
  ASSERT_TRUE(wait_until([&] {
    // The daemon answers this one itself, with false while the name has no owner. Asking the tray
    // directly would give an error on early tries, and call() would record that as a failure.
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", name.c_str()), "(b)");
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has == TRUE;
  }));

  EXPECT_EQ(string_property(name, "Id"), "velomark");
  EXPECT_EQ(string_property(name, "Status"), "Active");
  EXPECT_EQ(string_property(name, "Menu"), "/MenuBar");
  EXPECT_EQ(tooltip_title(name), "Velomark \xC2\xB7 waiting for telemetry");
  GVariant* is_menu = property(name, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* pixmaps = property(name, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* data = nullptr;
  // "@ay" takes the bytes as one variant instead of unpacking them. At four bytes a pixel, 32 by
  // 32 makes 4096.
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &data);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(g_variant_n_children(data), 32u * 32u * 4u);
  g_variant_unref(data);
  g_variant_unref(pixmaps);

  // A left click (Activate) and a right click (ContextMenu), as a desktop reports them.
  g_variant_unref(
      call(name, kSniObjectPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10), nullptr));
  g_variant_unref(
      call(name, kSniObjectPath, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 10, 10), nullptr));
  // A reply to the click does not show that its handler has run, so the count is awaited before
  // the entries are read. The calls were made one after the other, so Activate is expected first.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lk(mu_);
    return icon_events_.size() == 2;
  }));
  {
    std::lock_guard lk(mu_);
    EXPECT_EQ(icon_events_[0].button, TrayButton::Left);
    EXPECT_EQ(icon_events_[0].state, TrayButtonState::Up);
    EXPECT_EQ(icon_events_[0].kind, TrayIconEvent::Kind::Click);
    EXPECT_EQ(icon_events_[1].button, TrayButton::Right);
  }

  // Tooltip updates are announced and read back.
  bool announced = false;
  // The callback is a plain C function pointer and can't capture, so the flag travels as user
  // data. It runs inside wait_until on this thread, which is why a bare bool is enough.
  guint sub = g_dbus_connection_signal_subscribe(
      client_, name.c_str(), "org.kde.StatusNotifierItem", "NewToolTip", kSniObjectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      },
      &announced, nullptr);
  // A round trip to the bus: the match rule is in place before the signal is sent.
  g_variant_unref(
      call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr, "(s)"));
  tray.set_tooltip("Velomark \xC2\xB7 recording F1 25 \xC2\xB7 3 laps this run");
  EXPECT_TRUE(wait_until([&] { return announced; }));
  // Ends the subscription while announced, whose address it holds, is still in scope.
  g_dbus_connection_signal_unsubscribe(client_, sub);
  EXPECT_EQ(tooltip_title(name), "Velomark \xC2\xB7 recording F1 25 \xC2\xB7 3 laps this run");
}

TEST_F(SniTrayTest, TheMenuIsExportedAndItsItemsReportTheirIds) {
  SniTrayBackend tray;
  ASSERT_TRUE(tray.build(spec(), handlers()).ok());
  const std::string name = tray.bus_name();

  GVariant* layout = nullptr;
  ASSERT_TRUE(wait_until([&] {
    GError* err = nullptr;
    // Parent 0 with depth -1 asks for the whole tree, and the empty name list for all properties.
    // Early tries may fail because the name is not owned yet, so the error is dropped and the call
    // repeated, with fresh arguments since each call consumes its own.
    layout = g_dbus_connection_call_sync(client_, name.c_str(), kSniMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                         G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
    if (err) g_error_free(err);
    return layout != nullptr;
  }));
  // The reply is a revision followed by the root item, and an item is its id, its properties and
  // its children. Hence child 1 here and child 2 on the next line.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<int, std::string>> items;  // id, label or "separator"
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children are an array of variants, so each one has to be unboxed before its fields can
    // be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    // Both strings are borrowed from props and must be copied before it is released. A failed
    // lookup leaves its pointer null; a type, when present, wins over the label, which is how the
    // third entry reads "separator".
    items.emplace_back(id, type ? std::string(type) : std::string(label ? label : ""));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);

  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].second, "Open Velomark");
  EXPECT_EQ(items[1].second, "Toggle HUD overlay");
  EXPECT_EQ(items[2].second, "separator");
  EXPECT_EQ(items[3].second, "Quit Velomark");

  // Clicks with the ids read from the layout, in an order unlike the menu's, so the expected quit,
  // open, hud shows that reports follow the clicks. Index 2, the separator, is left out.
  for (int i : {3, 0, 1}) {
    g_variant_unref(call(name, kSniMenuPath, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", items[i].first, "clicked", g_variant_new_string(""), 0u), nullptr));
  }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lk(mu_);
    return menu_events_.size() == 3;
  }));
  std::lock_guard lk(mu_);
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"quit", "open", "hud"}));
}

TEST_F(SniTrayTest, UnknownItemsAreRefusedAndOnlyEnabledEntriesReportClicks) {
  TraySpec s = spec();
  s.menu.push_back({"later", "Not yet", false, /*enabled=*/false});  // id 5 on the bus
  SniTrayBackend tray;
  ASSERT_TRUE(tray.build(s, handlers()).ok());
  const std::string name = tray.bus_name();
  // Unlike call(), hands the error text back and returns null without failing the test, since
  // errors are expected both while the name is not owned and in the cases below.
  auto menu_call = [&](const char* method, GVariant* args, std::string* error) -> GVariant* {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(client_, name.c_str(), kSniMenuPath, "com.canonical.dbusmenu", method,
                                              args, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
    if (err) {
      *error = err->message;
      g_error_free(err);
    }
    return r;
  };
  // The name is owned asynchronously.
  ASSERT_TRUE(wait_until([&] {
    std::string error;
    GVariant* r = menu_call("AboutToShow", g_variant_new("(i)", 0), &error);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }));

  struct Case {
    const char* method;
    GVariant* (*args)();
  };
  // The menu has ids 0 to 5, so 6, -1, 9 and 7 are unknown; the last case pairs a known id with an
  // unknown property. Arguments are built by functions because a call consumes them.
  for (const Case& c : {
           Case{"Event", [] { return g_variant_new("(isvu)", 6, "clicked", g_variant_new_string(""), 0u); }},
           Case{"Event", [] { return g_variant_new("(isvu)", -1, "clicked", g_variant_new_string(""), 0u); }},
           Case{"GetLayout", [] { return g_variant_new("(ii@as)", 9, -1, g_variant_new_strv(nullptr, 0)); }},
           Case{"GetProperty", [] { return g_variant_new("(is)", 7, "label"); }},
           Case{"GetProperty", [] { return g_variant_new("(is)", 1, "no-such-property"); }},
       }) {
    std::string error;
    GVariant* r = menu_call(c.method, c.args(), &error);
    EXPECT_EQ(r, nullptr) << c.method;
    if (r) g_variant_unref(r);
    // GIO puts the D-Bus error name into the message of a remote error it has no mapping for and
    // also of those it maps, so the name can be searched for in the text.
    EXPECT_NE(error.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << c.method << ": " << error;
  }

  // A group of events: the unknown ids come back, the known ones act; the separator, the disabled
  // entry, the root and events other than "clicked" report nothing.
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  for (auto [id, event] : std::initializer_list<std::pair<int, const char*>>{
           {3, "clicked"}, {5, "clicked"}, {0, "clicked"}, {1, "hovered"}, {12, "clicked"}, {2, "clicked"}})
    g_variant_builder_add(&events, "(isvu)", id, event, g_variant_new_string(""), 0u);
  std::string error;
  GVariant* r = menu_call("EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&events)), &error);
  ASSERT_NE(r, nullptr) << error;
  GVariant* unknown = g_variant_get_child_value(r, 0);
  // Of the ids 3, 5, 0, 1, 12 and 2 only 12 is not in the menu. The others exist and are not
  // reported as unknown, even where their event has no effect.
  ASSERT_EQ(g_variant_n_children(unknown), 1u);
  gint32 bad = 0;
  g_variant_get_child(unknown, 0, "i", &bad);
  EXPECT_EQ(bad, 12);
  g_variant_unref(unknown);
  g_variant_unref(r);

  // The disabled entry is shown as such.
  r = menu_call("GetProperty", g_variant_new("(is)", 5, "enabled"), &error);
  ASSERT_NE(r, nullptr) << error;
  GVariant* enabled = nullptr;
  g_variant_get(r, "(v)", &enabled);
  EXPECT_FALSE(g_variant_get_boolean(enabled));
  g_variant_unref(enabled);
  g_variant_unref(r);

  // The event group was answered before its handlers ran, so wait for them.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lk(mu_);
    return !menu_events_.empty();
  }));
  std::lock_guard lk(mu_);
  // Only id 2 is a click on an enabled entry. It is last in the group, so if events are handled in
  // order, a wrong report from an earlier one would already stand before "hud".
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"hud"}));
}

// The client plays the watcher: it exports the object, takes the well-known name and keeps the
// service name the tray sends.
TEST_F(SniTrayTest, RegistersWithTheDesktopsWatcher) {
  // A watcher as a desktop runs it.
  std::string registered;
  static const char* xml =
      "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
      "<arg name='service' type='s' direction='in'/></method></interface></node>";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable kVtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* inv, gpointer user) {
        const gchar* s = nullptr;
        g_variant_get(params, "(&s)", &s);
        *static_cast<std::string*>(user) = s;
        // A null value is the empty reply of a method without results; the invocation still has to
        // be answered, or the tray's call would stay open until it timed out.
        g_dbus_method_invocation_return_value(inv, nullptr);
      },
      nullptr,
      nullptr,
      {nullptr}};
  // The object is exported before the name is requested, so whoever sees the name appear can call
  // it at once.
  guint obj = g_dbus_connection_register_object(client_, "/StatusNotifierWatcher", node->interfaces[0], &kVtable,
                                                &registered, nullptr, nullptr);
  ASSERT_NE(obj, 0u);
  GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                     g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), "(u)");
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);

  SniTrayBackend tray;
  ASSERT_TRUE(tray.build(spec(), handlers()).ok());
  // The watcher's method runs in ctx_, that is, within this wait and on this thread, so registered
  // needs no lock.
  EXPECT_TRUE(wait_until([&] { return registered == tray.bus_name(); })) << registered;

  // The object holds the address of registered, so it is withdrawn before that string goes out of
  // scope. The name is given back as well, because the daemon goes on serving the suite.
  g_dbus_connection_unregister_object(client_, obj);
  g_dbus_node_info_unref(node);
  g_variant_unref(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                       g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), "(u)"));
}

// Needs no daemon and so does not use the fixture. With an address nobody listens on, build still
// reports success, the empty bus name is the only sign, and set_tooltip must be harmless.
TEST(SniTrayNoBus, WithoutASessionBusTheProgramStillRuns) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards old only tells a
  // variable that was unset from one that was empty, so that the right state is restored.
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  {
    SniTrayBackend tray;
    TraySpec s;
    s.id = "velomark";
    EXPECT_TRUE(tray.build(s, {}).ok());
    EXPECT_TRUE(tray.bus_name().empty());
    tray.set_tooltip("still fine");
  }
  if (old)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(AppIcon, DrawsTheRoundedSquareWithTheWhiteTrace) {
  auto img = render_app_icon(64);
  ASSERT_EQ(img.argb.size(), 64u * 64u);
  // Pixels are stored row by row, 64 to a row, each with alpha in the top byte and then red, green
  // and blue.
  auto at = [&](int x, int y) { return img.argb[static_cast<size_t>(y) * 64 + x]; };
  EXPECT_EQ(at(0, 0) >> 24, 0u);                // outside the rounded corner: transparent
  EXPECT_EQ(at(32, 4) >> 24, 255u);             // inside: opaque
  // Scaled from 1024 to 64, the dot's centre is 768 / 16 = 48 and 704 / 16 = 44. The mask drops
  // alpha, so only the colour is compared.
  EXPECT_EQ(at(48, 44) & 0xffffff, 0xffffffu);  // the dot at (768, 704) of 1024
  EXPECT_EQ((at(10, 10) >> 16) & 0xff, 255u);   // the orange-red background
}

}  // namespace
}  // namespace velomark
