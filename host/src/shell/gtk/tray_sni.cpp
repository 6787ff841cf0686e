// The tray icon for desktops with a StatusNotifierWatcher: an
// org.kde.StatusNotifierItem and its com.canonical.dbusmenu menu over GDBus.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "core/thread.hpp"
#include "glib/gobject.hpp"
#include "shell/gtk/tray_gtk.hpp"

namespace tavelo::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Describes both exported interfaces; every property is read-only, and GDBus uses this to check
// call signatures before the handlers below see them.
constexpr const char* kIntrospection = R"xml(<node>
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
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
  // Parsed once into a function static and never freed; a parse failure gives null on every call,
  // which start reports.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// dbusmenu takes an underscore as a mnemonic mark; a doubled one is shown.
std::string dbusmenu_label(const std::string& label) {
  // "Save_As" becomes "Save__As", which the host shows as "Save_As".
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// A name on the bus, released when this goes.
class OwnedName {
 public:
  OwnedName() = default;
  // With DO_NOT_QUEUE a name already owned elsewhere brings the lost callback instead of a wait in
  // the queue.
  OwnedName(GDBusConnection* bus, const std::string& name, GBusNameAcquiredCallback acquired,
            GBusNameLostCallback lost, gpointer data)
      : id_(g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, lost,
                                         data, nullptr)) {}
  OwnedName(const OwnedName&) = delete;
  OwnedName& operator=(const OwnedName&) = delete;
  ~OwnedName() {
    if (id_) g_bus_unown_name(id_);  // no callback runs after this
  }

 private:
  guint id_ = 0;
};

class WatchedName {
 public:
  WatchedName() = default;
  // GDBus calls appeared with the owner's unique name while the name has one, and vanished when it
  // has none, first time included.
  WatchedName(GDBusConnection* bus, const char* name, GBusNameAppearedCallback appeared,
              GBusNameVanishedCallback vanished, gpointer data)
      : id_(g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, vanished, data,
                                           nullptr)) {}
  WatchedName(const WatchedName&) = delete;
  WatchedName& operator=(const WatchedName&) = delete;
  ~WatchedName() {
    if (id_) g_bus_unwatch_name(id_);  // no callback runs after this
  }

 private:
  guint id_ = 0;
};

// An object registered on a connection; id 0 means nothing was registered, so the destructor
// unregisters only a success.
class ExportedObject {
 public:
  ExportedObject() = default;
  ExportedObject(const ExportedObject&) = delete;
  ExportedObject& operator=(const ExportedObject&) = delete;
  ~ExportedObject() {
    if (id_) g_dbus_connection_unregister_object(bus_, id_);
  }
  bool export_at(GDBusConnection* bus, const char* path, GDBusInterfaceInfo* iface,
                 const GDBusInterfaceVTable* vtable, gpointer data) {
    bus_ = bus;
    // No free function: data is borrowed, and the object must outlive the registration.
    id_ = g_dbus_connection_register_object(bus, path, iface, vtable, data, nullptr, nullptr);
    return id_ != 0;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
};

class Item final : public SniItem {
 public:
  // The connection is referenced, not adopted, so the item keeps it open. Process 4321, serial 2
  // gives the name "org.kde.StatusNotifierItem-4321-2": the serial keeps a process's icons apart.
  Item(GDBusConnection* bus, TrayIconOwner& owner, const shell::TrayIconSettings& s, int serial)
      : bus_(GObjectPtr<GDBusConnection>::ref(bus)),
        owner_(owner),
        settings_(s),
        name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial)),
        cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

  ~Item() override {
    // In flight registrations must not come back to a gone item.
    g_cancellable_cancel(cancel_.get());
  }

  // Both objects are exported before the name is claimed, so a watcher that learns the name finds
  // them there. If the menu export fails, item_'s destructor takes the item back off the bus.
  Result<void> start() {
    GDBusNodeInfo* info = introspection();
    if (!info) return fail("the tray's D-Bus interfaces could not be described");
    // Static, since GDBus keeps pointers to the vtables for as long as the objects are registered.
    static const GDBusInterfaceVTable item_vtable{&Item::on_item_call, &Item::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{&Item::on_menu_call, &Item::on_menu_property, nullptr, {}};
    if (!item_.export_at(bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(info, "org.kde.StatusNotifierItem"),
                         &item_vtable, this) ||
        !menu_.export_at(bus_.get(), kMenuPath, g_dbus_node_info_lookup_interface(info, "com.canonical.dbusmenu"),
                         &menu_vtable, this))
      return fail("the tray icon could not be put on the session bus");
    // The name and the watcher may turn up in either order; each callback calls register_if_ready,
    // which waits for both.
    owned_.emplace(bus_.get(), name_, &Item::on_name_acquired, &Item::on_name_lost, this);
    watched_.emplace(bus_.get(), kWatcherName, &Item::on_watcher_appeared, &Item::on_watcher_vanished, this);
    return {};
  }

 private:
  // Registered once the name is ours and a watcher is there, again with
  // each watcher that comes.
  void register_if_ready() {
    // Either one missing: a later acquisition or appearance tries again.
    if (!name_owned_ || watcher_.empty()) return;
    // Sent to the watcher's unique name, so a replacement watcher gets its own call; NO_AUTO_START
    // starts no watcher by activation, and -1 is the default timeout.
    g_dbus_connection_call(bus_.get(), watcher_.c_str(), "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_.get(), &Item::on_registered, this);
  }

  static void on_registered(GObject* bus, GAsyncResult* res, gpointer data) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
    if (r) g_variant_unref(r);
    // Cancellation only comes from the destructor, so data must not be touched then.
    bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) return;  // the item is gone
    TAVELO_ASSERT_MAIN_THREAD();
    // Any reply counts as shown; any other error reports false, which leaves the icon to XEmbed.
    static_cast<Item*>(data)->owner_.sni_shown(r != nullptr);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<Item*>(data);
    self->name_owned_ = true;
    self->register_if_ready();
  }

  // Also reached when the name was taken already, or the connection closes.
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<Item*>(data);
    self->name_owned_ = false;
    self->owner_.sni_shown(false);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<Item*>(data);
    // A null owner leaves watcher_ empty, so register_if_ready does nothing.
    self->watcher_ = owner ? owner : "";
    self->register_if_ready();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<Item*>(data);
    // Emptied so the next watcher that appears gets a fresh registration.
    self->watcher_.clear();
    self->owner_.sni_shown(false);
  }

  // ---- org.kde.StatusNotifierItem ------------------------------------
  GVariant* pixmap() const {
    // One pixel r=10 g=20 b=30 a=255 becomes the bytes 255, 10, 20, 30: alpha moved to the front,
    // colour unchanged.
    const auto& pic = settings_.picture;
    // ARGB32 in network byte order, straight alpha.
    std::vector<std::uint8_t> argb(pic.rgba.size());
    // The test stops before a trailing partial pixel; those bytes of argb stay zero.
    for (std::size_t i = 0; i + 3 < pic.rgba.size(); i += 4) {
      argb[i] = pic.rgba[i + 3];
      argb[i + 1] = pic.rgba[i];
      argb[i + 2] = pic.rgba[i + 1];
      argb[i + 3] = pic.rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // A single pixmap at the picture's own size; the host scales it.
    g_variant_builder_add(&b, "(ii@ay)", pic.width, pic.height, bytes);
    return g_variant_builder_end(&b);
  }

  // An empty a(iiay), for the slots that have no picture.
  static GVariant* no_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Null for a name not listed here; on_item_property turns that into an UNKNOWN_PROPERTY error.
  GVariant* item_property(const std::string& name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "tray");
    if (name == "Title") return g_variant_new_string(g_get_application_name() ? g_get_application_name() : "");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmap();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmap();
    // Empty names, so the host draws IconPixmap instead of looking up a theme icon.
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), settings_.tooltip.c_str(), "");
    // false: a left click is ours (Activate) rather than the menu's
    if (name == "ItemIsMenu") return g_variant_new_boolean(settings_.menu_on_left_click);
    // Points the host at the dbusmenu object exported by start.
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    GVariant* v = static_cast<Item*>(data)->item_property(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<Item*>(data);
    std::string m = method;
    gint32 x = 0, y = 0;
    // Scroll carries (is), not (ii), so x and y stay 0; no branch below handles it, so it is
    // answered and ignored.
    if (m != "Scroll") g_variant_get(params, "(ii)", &x, &y);
    // The caller hears back first: what the event starts may end the program.
    g_dbus_method_invocation_return_value(call, nullptr);
    shell::TrayIconEvent event;
    event.x = x;
    event.y = y;
    event.state = shell::ButtonState::Up;
    // The tray host's click reaches us with no time of its own.
    event.time = shell::UserTime::now();
    // The desktop has turned its clicks into these already; no raw press
    // reaches us.
    if (m == "Activate") {
      event.button = shell::MouseButton::Left;
      self->owner_.icon_event(event);
    } else if (m == "SecondaryActivate") {
      // The desktop's secondary activation is reported as the middle button.
      event.button = shell::MouseButton::Middle;
      self->owner_.icon_event(event);
    } else if (m == "ContextMenu") {
      event.button = shell::MouseButton::Right;
      self->owner_.icon_event(event);
      // The right-button event goes to the host first, then the menu opens at the point the
      // desktop gave.
      self->owner_.show_menu(ScreenPoint{x, y});
    }
  }

  // ---- com.canonical.dbusmenu ------------------------------------------
  // Entry i of the menu has dbusmenu id i + 1; 0 is the root.
  bool known(gint32 id) const { return id >= 0 && std::size_t(id) <= settings_.menu.items.size(); }

  static bool wanted(const std::vector<std::string>& names, const char* name) {
    // An empty list asks for every property.
    if (names.empty()) return true;
    for (const auto& n : names)
      if (n == name) return true;
    return false;
  }

  GVariant* menu_properties(gint32 id, const std::vector<std::string>& names) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The root carries only children-display; callers pass only ids that known accepts, so id - 1
    // is a valid index.
    if (id == 0) {
      if (wanted(names, "children-display")) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const auto& item = settings_.menu.items[std::size_t(id) - 1];
      if (wanted(names, "type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("standard"));
      if (wanted(names, "label"))
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(dbusmenu_label(item.label).c_str()));
      if (wanted(names, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
      if (wanted(names, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children; depth -1 (no limit) and any positive depth both include them.
    // GetLayout(0, -1, []) gives (0, {children-display}, [entries 1, 2, 3]); an entry id gives
    // that entry alone.
    if (id == 0 && depth != 0)
      for (std::size_t i = 0; i < settings_.menu.items.size(); ++i)
        g_variant_builder_add(&children, "v", layout(gint32(i + 1), depth - 1, names));
    return g_variant_new("(i@a{sv}@av)", id, menu_properties(id, names), g_variant_builder_end(&children));
  }

  static std::vector<std::string> strings(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter it;
    g_variant_iter_init(&it, as);
    const gchar* s;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    return out;
  }

  static std::vector<gint32> ints(GVariant* ai) {
    std::vector<gint32> out;
    GVariantIter it;
    g_variant_iter_init(&it, ai);
    gint32 v;
    while (g_variant_iter_next(&it, "i", &v)) out.push_back(v);
    return out;
  }

  // "clicked" runs an entry; hovering, opening and closing mean nothing here.
  // `time` is the tray host's time stamp of the click, 0 when it gives none.
  void menu_event(gint32 id, const char* kind, guint32 time) {
    // The root (id 0) is not an entry; a host time of 0 falls back to now.
    if (id > 0 && known(id) && std::string(kind) == "clicked")
      owner_.menu_entry_chosen(settings_.menu.items[std::size_t(id) - 1].id,
                               time ? shell::UserTime::of_event(time) : shell::UserTime::now());
  }

  static void unknown_id(GDBusMethodInvocation* call, gint32 id) {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry has id %d",
                                          id);
  }

  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<Item*>(data);
    std::string m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      auto wanted = strings(names);
      g_variant_unref(names);
      // An unknown parent is answered with INVALID_ARGS.
      if (!self->known(parent)) return unknown_id(call, parent);
      // Revision 1 each time: the menu never changes here and no LayoutUpdated is sent.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent, depth, wanted)));
    } else if (m == "GetGroupProperties") {
      GVariant *ids_v = nullptr, *names_v = nullptr;
      g_variant_get(params, "(@ai@as)", &ids_v, &names_v);
      auto ids = ints(ids_v);
      auto names = strings(names_v);
      g_variant_unref(ids_v);
      g_variant_unref(names_v);
      // No ids means all of them: with two entries, 0, 1 and 2.
      if (ids.empty())
        for (std::size_t i = 0; i <= self->settings_.menu.items.size(); ++i) ids.push_back(gint32(i));
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      // Unknown ids are left out of the answer rather than failing the call.
      for (gint32 id : ids)
        if (self->known(id)) g_variant_builder_add(&b, "(i@a{sv})", id, self->menu_properties(id, names));
      g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!self->known(id)) return unknown_id(call, id);
      // Sunk so the builder's floating result can be freed after the lookup; the looked-up value
      // is a separate reference, freed after the reply.
      GVariant* props = g_variant_ref_sink(self->menu_properties(id, {name}));
      GVariant* v = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(props);
      // Reached for a name the entry does not have, such as "label" on the root.
      if (!v)
        return g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "menu entry %d has no property %s", id, name);
      g_dbus_method_invocation_return_value(call, g_variant_new("(v)", v));
      g_variant_unref(v);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* kind = nullptr;
      GVariant* payload = nullptr;
      guint32 time = 0;
      g_variant_get(params, "(i&s@vu)", &id, &kind, &payload, &time);
      g_variant_unref(payload);
      if (!self->known(id)) return unknown_id(call, id);
      std::string k = kind;  // params goes with the answer
      // Answered before acting, as in on_item_call, since the chosen entry may end the program.
      g_dbus_method_invocation_return_value(call, nullptr);
      self->menu_event(id, k.c_str(), time);
    } else if (m == "EventGroup") {
      GVariant* events = nullptr;
      g_variant_get(params, "(@a(isvu))", &events);
      std::vector<std::tuple<gint32, std::string, guint32>> todo;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter it;
      g_variant_iter_init(&it, events);
      gint32 id;
      const gchar* kind;
      GVariant* payload;
      guint32 time;
      while (g_variant_iter_next(&it, "(i&s@vu)", &id, &kind, &payload, &time)) {
        g_variant_unref(payload);
        if (self->known(id))
          todo.emplace_back(id, kind, time);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_unref(events);
      // Unknown ids go back as idErrors; the known events run only after the reply.
      g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (const auto& [eid, ekind, etime] : todo) self->menu_event(eid, ekind.c_str(), etime);
    } else if (m == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(params, "(i)", &id);
      if (!self->known(id)) return unknown_id(call, id);
      // FALSE: the fixed menu never needs refreshing.
      g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariant* ids_v = nullptr;
      g_variant_get(params, "(@ai)", &ids_v);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (gint32 id : ints(ids_v))
        if (!self->known(id)) g_variant_builder_add(&errors, "i", id);
      g_variant_unref(ids_v);
      // No entry needs an update; only ids that known rejects come back, as errors.
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
    }
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer) {
    TAVELO_ASSERT_MAIN_THREAD();
    std::string n = name;
    // Version 3 of the dbusmenu protocol.
    if (n == "Version") return g_variant_new_uint32(3);
    // Follows GTK's default text direction for the whole menu.
    if (n == "TextDirection")
      return g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl" : "ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  GObjectPtr<GDBusConnection> bus_;
  TrayIconOwner& owner_;
  const shell::TrayIconSettings& settings_;  // the icon's, which outlives us
  std::string name_;
  GObjectPtr<GCancellable> cancel_;
  // Objects go off the bus before the name, and the name before the watch.
  std::optional<WatchedName> watched_;
  std::optional<OwnedName> owned_;
  ExportedObject item_, menu_;
  bool name_owned_ = false;
  std::string watcher_;  // the watcher's unique name while there is one
};

}  // namespace

Result<std::unique_ptr<SniItem>> make_sni_item(GDBusConnection* bus, TrayIconOwner& owner,
                                               const shell::TrayIconSettings& settings, int serial) {
  TAVELO_ASSERT_MAIN_THREAD();
  // A failed start destroys the item here, which unregisters anything already exported.
  auto item = std::make_unique<Item>(bus, owner, settings, serial);
  auto started = item->start();
  if (!started) return std::move(started).take_error();
  return std::unique_ptr<SniItem>(std::move(item));
}

}  // namespace tavelo::gtk
