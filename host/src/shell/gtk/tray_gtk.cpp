#include "shell/gtk/tray_gtk.hpp"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "core/thread.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gobject.hpp"

namespace tavelo::gtk {

namespace {

// One icon: its menu as GTK draws it, and whichever protocol shows it.
class GtkTrayIcon final : public shell::TrayIcon, public TrayIconOwner {
 public:
  GtkTrayIcon(shell::App& app, shell::TrayIconSettings settings, int serial)
      : app_(app), settings_(std::move(settings)), serial_(serial), id_("tray-" + std::to_string(serial)) {}

  ~GtkTrayIcon() override {
    sni_.reset();
    xembed_.reset();
    activations_.clear();
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  Result<void> start(GDBusConnection* bus) {
    auto menu = build_menu();
    if (!menu) return menu;
    // Without a watcher right now the XEmbed icon shows; the item stays on
    // the bus all the same, for a watcher that comes later.
    if (bus) {
      auto sni = make_sni_item(bus, *this, settings_, serial_);
      if (sni) sni_ = std::move(*sni);
    }
    if (!sni_ || !sni_->watcher_at_start()) {
      auto xembed = make_xembed_icon(*this, settings_);
      if (!xembed) return std::move(xembed).take_error();
      xembed_ = std::move(*xembed);
    }
    return {};
  }

  shell::App& app() override { return app_; }
  std::string_view id() const override { return id_; }

  void icon_event(shell::TrayIconEvent event) override {
    TAVELO_ASSERT_MAIN_THREAD();
    event.icon_id = id_;
    if (settings_.on_icon_event) settings_.on_icon_event(*this, event);
  }

  void menu_entry_chosen(const std::string& id, shell::UserTime time) override {
    TAVELO_ASSERT_MAIN_THREAD();
    for (const auto& item : settings_.menu.items)
      if (item.id == id && item.enabled && settings_.on_menu_event) {
        settings_.on_menu_event(app_, shell::MenuEvent{id, time});
        return;
      }
  }

  void show_menu(std::optional<ScreenPoint> at) override {
    TAVELO_ASSERT_MAIN_THREAD();
    GtkMenu* menu = GTK_MENU(menu_);
    if (!at) return gtk_menu_popup_at_pointer(menu, nullptr);
    // A D-Bus call carries no input event, yet GTK grabs the pointer for a
    // menu from one: stand one in at the point the desktop asked for.
    GdkWindow* root = gdk_get_default_root_window();
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.send_event = TRUE;
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.x = trigger->button.x_root = at->x;
    trigger->button.y = trigger->button.y_root = at->y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root)))
      gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    GdkRectangle rect{at->x, at->y, 1, 1};
    gtk_menu_popup_at_rect(menu, root, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

  void sni_shown(bool shown) override {
    TAVELO_ASSERT_MAIN_THREAD();
    // One icon on the desktop at a time: the XEmbed one steps aside while a
    // watcher shows the item, and comes back when it goes.
    if (xembed_) return xembed_->set_shown(!shown);
    if (shown) return;
    auto xembed = make_xembed_icon(*this, settings_);
    if (xembed) xembed_ = std::move(*xembed);
  }

 private:
  struct Activation {
    GtkTrayIcon* icon;
    std::string id;
    SignalConnection conn;
  };

  Result<void> build_menu() {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return fail("GTK made no menu");
    menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    for (const auto& item : settings_.menu.items) {
      // Plain labels: an underscore is shown, not taken as a mnemonic.
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      if (!entry) return fail("GTK made no menu entry for \"" + item.id + "\"");
      gtk_widget_set_sensitive(entry, item.enabled);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
      auto activation = std::make_unique<Activation>(Activation{this, item.id, {}});
      activation->conn = SignalConnection(entry, "activate", G_CALLBACK(&GtkTrayIcon::on_activate), activation.get());
      activations_.push_back(std::move(activation));
    }
    gtk_widget_show_all(menu_);
    return {};
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    // The click or key press that chose it.
    a->icon->menu_entry_chosen(a->id, shell::UserTime::of_event(gtk_get_current_event_time()));
  }

  shell::App& app_;
  shell::TrayIconSettings settings_;
  int serial_;
  std::string id_;
  GtkWidget* menu_ = nullptr;  // our reference, taken from the floating one
  std::vector<std::unique_ptr<Activation>> activations_;
  std::unique_ptr<SniItem> sni_;
  std::unique_ptr<XembedIcon> xembed_;
};

class GtkTray final : public shell::Tray {
 public:
  explicit GtkTray(shell::App& app) : app_(app) {}

  ~GtkTray() override {
    icons_.clear();
    if (bus_) {
      // Whatever the icons last answered or released goes out before we go.
      g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
      g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }
  }

  Result<void> add_icon(shell::TrayIconSettings settings) override {
    TAVELO_ASSERT_MAIN_THREAD();
    auto icon = std::make_unique<GtkTrayIcon>(app_, std::move(settings), int(icons_.size()) + 1);
    auto started = icon->start(session_bus());
    if (!started) return started;
    icons_.push_back(std::move(icon));
    return {};
  }

 private:
  // A connection of our own, so that the icon's objects and name leave the
  // bus with it, and a bus that goes away does not end the program.
  GDBusConnection* session_bus() {
    if (bus_tried_) return bus_.get();
    bus_tried_ = true;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    g_free(address);
    if (bus_) g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    return bus_.get();
  }

  shell::App& app_;
  GObjectPtr<GDBusConnection> bus_;
  bool bus_tried_ = false;
  std::vector<std::unique_ptr<GtkTrayIcon>> icons_;
};

}  // namespace

std::unique_ptr<shell::Tray> make_gtk_tray(shell::App& app) { return std::make_unique<GtkTray>(app); }

}  // namespace tavelo::gtk
