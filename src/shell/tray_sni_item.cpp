/*
 * Serves a tray icon's properties and methods over D-Bus through GDBus. export_on registers two
 * static handlers that get the TraySniItem back through the user pointer: property reads go to
 * property(), method calls become a TrayIconEvent for the callback. The tooltip text is shared
 * between threads under mu_. Changing it takes two steps: set_tooltip stores the text, then
 * announce_tooltip emits the signal that makes the desktop read it again.
 */
#include "shell/tray_sni_item.h"

#include <utility>

#include "shell/dbus_object.h"

namespace velomark {

namespace {

constexpr const char* kSniXml = R"xml(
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

// Must match the interface name in kSniXml, since announce_tooltip emits its signal under this
// name.
constexpr const char* kInterface = "org.kde.StatusNotifierItem";

}  // namespace

// Id, icon and menu path are const copies from here on, so property() reads them without a lock;
// only the tooltip needs one.
TraySniItem::TraySniItem(const TraySpec& spec, std::string menu_path, std::function<void(const TrayIconEvent&)> on_icon)
    : id_(spec.id),
      icon_(spec.icon),
      menu_path_(std::move(menu_path)),
      on_icon_(std::move(on_icon)),
      tooltip_(spec.tooltip) {}

TraySniItem::~TraySniItem() = default;

std::string TraySniItem::export_on(GDBusConnection* conn, const char* path) {
  // The setter is null because every property in kSniXml is read-only.
  static const GDBusInterfaceVTable kVtable = {on_method, on_get_property, nullptr, {nullptr}};
  std::string why = object_.export_on(conn, path, kSniXml, &kVtable, this, "tray icon");
  // Kept only after a successful export: announce_tooltip sends its signal from this object path.
  if (why.empty()) path_ = path;
  return why;
}

void TraySniItem::unexport() { object_.unexport(); }

bool TraySniItem::set_tooltip(std::string_view text) {
  std::lock_guard lk(mu_);
  // An unchanged text returns false, so the caller can skip announce_tooltip.
  if (tooltip_ == text) return false;
  tooltip_ = std::string(text);
  return true;
}

void TraySniItem::announce_tooltip() {
  GDBusConnection* conn = object_.connection();
  // Without a connection the signal has nowhere to go; the stored text is still returned by the
  // next read of ToolTip.
  if (!conn) return;
  // The null destination broadcasts to all listeners. NewToolTip carries no arguments, so they
  // fetch the text through the ToolTip property.
  g_dbus_connection_emit_signal(conn, nullptr, path_.c_str(), kInterface, "NewToolTip", nullptr, nullptr);
}

GVariant* TraySniItem::pixmaps() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  // An absent icon, or one whose pixel count differs from width times height, yields an empty
  // array, which is still a valid reply. The cast widens the product to size_t.
  if (icon_ && icon_->width > 0 && icon_->height > 0 &&
      icon_->argb.size() == static_cast<size_t>(icon_->width) * icon_->height) {
    // ARGB32 in network byte order.
    std::string bytes;
    bytes.reserve(icon_->argb.size() * 4);
    // Shifting from the top byte down gives the same order on any host: 0xFF102030 is written as
    // FF 10 20 30.
    for (uint32_t p : icon_->argb) {
      bytes += static_cast<char>(p >> 24);
      bytes += static_cast<char>(p >> 16);
      bytes += static_cast<char>(p >> 8);
      bytes += static_cast<char>(p);
    }
    // GLib copies the bytes here, so the local string may go out of scope; "@ay" below then takes
    // this ready-made variant.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", icon_->width, icon_->height, data);
  }
  return g_variant_builder_end(&b);
}

GVariant* TraySniItem::property(std::string_view n) {
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(id_.c_str());
  if (n == "Title") return g_variant_new_string("Velomark");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "IconPixmap") return pixmaps();
  // The element type is passed because an empty array has no child to infer it from.
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (n == "ToolTip") {
    std::string text;
    {
      // Copies the text under the lock, so the variant is built after mu_ is released.
      std::lock_guard lk(mu_);
      text = tooltip_;
    }
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), text.c_str(),
                         "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(menu_path_.c_str());
  // Null marks an unknown name; on_get_property turns it into a D-Bus error.
  return nullptr;
}

void TraySniItem::clicked(TrayButton button) {
  if (!on_icon_) return;
  TrayIconEvent e;
  e.kind = TrayIconEvent::Kind::Click;
  e.button = button;
  // The desktop reports a finished click.
  e.state = TrayButtonState::Up;
  on_icon_(e);
}

void TraySniItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer user) {
  auto* self = static_cast<TraySniItem*>(user);
  const std::string_view m = method;
  // Answer first: a handler may take a moment (it asks the window thread).
  answer_before_acting(invocation, nullptr);
  // Scroll matches no branch: its caller gets the reply above and no event is raised.
  if (m == "Activate")
    self->clicked(TrayButton::Left);
  else if (m == "SecondaryActivate")
    self->clicked(TrayButton::Middle);
  else if (m == "ContextMenu")
    self->clicked(TrayButton::Right);
}

GVariant* TraySniItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                       GError** error, gpointer user) {
  GVariant* v = static_cast<TraySniItem*>(user)->property(name);
  // GDBus expects the error to be set whenever a getter returns null.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return v;
}

}  // namespace velomark
