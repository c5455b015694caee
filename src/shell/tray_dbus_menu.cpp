/*
 * Serves a flat tray menu over D-Bus as com.canonical.dbusmenu and turns click events into calls
 * of on_click_. Item ids are positions: 0 is the root and id n is entries_[n - 1], so the order of
 * entries_ must not change while a desktop holds ids. on_method checks ids from outside with
 * valid_item before item_properties, layout or clicked see them, because those index entries_
 * unchecked.
 */
#include "shell/tray_dbus_menu.h"

#include <utility>

#include "shell/dbus_object.h"

namespace velomark {

namespace {

// GDBus checks the argument types of a call against this text before on_method sees it, so the
// format strings below must match these signatures. Nothing here emits the signals.
constexpr const char* kMenuXml = R"xml(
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

// The menu never changes once exported.
constexpr guint32 kMenuRevision = 1;

// Whether a property was asked for (no names: all of them).
bool wanted(GVariant* names, const char* name) {
  // Null comes from GetProperty, which wants the full set to pick from.
  if (!names || g_variant_n_children(names) == 0) return true;
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const gchar* n = nullptr;
    g_variant_get_child(names, i, "&s", &n);
    if (n && std::string_view(n) == name) return true;
  }
  return false;
}

}  // namespace

TrayDbusMenu::TrayDbusMenu(std::vector<TrayMenuEntry> entries, std::function<void(std::string_view)> on_click)
    : entries_(std::move(entries)), on_click_(std::move(on_click)) {}

TrayDbusMenu::~TrayDbusMenu() = default;

std::string TrayDbusMenu::export_on(GDBusConnection* conn, const char* path) {
  // There is no setter, as every property in the interface is read-only. `this` comes back as the
  // user pointer in on_method, so the menu must keep its address until it is unexported.
  static const GDBusInterfaceVTable kVtable = {on_method, on_get_property, nullptr, {nullptr}};
  std::string why = object_.export_on(conn, path, kMenuXml, &kVtable, this, "tray menu");
  return why;
}

void TrayDbusMenu::unexport() { object_.unexport(); }

// The upper bound is inclusive because 0 is the root: with 3 entries, 0 to 3 are valid and 4 is
// not.
bool TrayDbusMenu::valid_item(gint32 id) const { return id >= 0 && static_cast<size_t>(id) <= entries_.size(); }

// id must have passed valid_item. The result is a floating reference, taken over by the container
// it is put into.
GVariant* TrayDbusMenu::item_properties(gint32 id, GVariant* names) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display"))
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    const TrayMenuEntry& e = entries_[static_cast<size_t>(id - 1)];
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

// depth counts the levels below the item: 0 gives the item alone, -1 sets no limit. The root with
// depth 1 calls this for each entry with depth 0. Entries have no children of their own, so the
// recursion ends after one step whatever the depth.
GVariant* TrayDbusMenu::layout(gint32 id, gint32 depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (size_t i = 0; i < entries_.size(); ++i)
      g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), depth - 1, names));
  }
  return g_variant_new("(i@a{sv}@av)", id, item_properties(id, names), g_variant_builder_end(&children));
}

void TrayDbusMenu::clicked(gint32 id, std::string_view event) {
  // Other events are ignored, and so is a click on the root, which has no entry: its index would
  // be -1.
  if (id == 0 || event != "clicked") return;
  const TrayMenuEntry& e = entries_[static_cast<size_t>(id - 1)];
  // The sender chooses which ids it names, so separators and disabled entries are refused here
  // too. The handler gets the entry's own id, not the position.
  if (!e.separator && e.enabled && on_click_) on_click_(e.id);
}

// Every branch has to answer inv exactly once: answering gives inv up, and a call without an
// answer leaves its sender waiting.
void TrayDbusMenu::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* inv, gpointer user) {
  auto* self = static_cast<TrayDbusMenu*>(user);
  const std::string_view m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    if (!self->valid_item(parent)) {
      // names is a reference of our own and has to be dropped on this path too.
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
      // Unknown ids are left out instead of failing the call: with 3 entries, ids 2 and 9 give the
      // properties of 2 alone.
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
      // An unknown id and a property the item lacks, such as the label of a separator, both leave
      // value null and end in the same error.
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
    // Copied because event points into params, which belongs to inv and may be gone once the call
    // is answered.
    const std::string ev = event ? event : "";
    if (!self->valid_item(id)) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item %d", id);
      return;
    }
    answer_before_acting(inv, nullptr);
    self->clicked(id, ev);
  } else if (m == "EventGroup") {
    GVariant* events = nullptr;
    g_variant_get(params, "(@a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Events are collected first so that the answer, with the unknown ids, comes before any
    // handler runs. The texts are copied because events is released in between. With 3 entries,
    // events for 2 and 9 put 2 here and 9 in errors.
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
    answer_before_acting(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const auto& [id, ev] : todo) self->clicked(id, ev);
  } else if (m == "AboutToShow") {
    // False means that no new layout has to be fetched before showing, in line with the fixed
    // revision.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    // Only unknown ids are reported; the list of items needing an update is always empty.
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      if (!self->valid_item(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                           g_variant_builder_end(&errors)));
  } else {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
  }
}

GVariant* TrayDbusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                        GError** error, gpointer) {
  const std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  // The null array is allowed because the length is 0; the answer is an empty list.
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // GDBus requires error to be set whenever a getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

}  // namespace velomark
