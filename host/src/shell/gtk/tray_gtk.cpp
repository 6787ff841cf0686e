#include "shell/gtk/tray_gtk.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "core/thread.hpp"
#include "shell/app.hpp"
#include "os/linux/session_bus.hpp"
#include "glib/gobject.hpp"

namespace tavelo::gtk {

namespace {

// One icon: its menu as GTK draws it, and whichever protocol shows it.
class GtkTrayIcon final : public shell::TrayIcon, public TrayIconOwner {
 public:
  GtkTrayIcon(shell::App& app, shell::TrayIconSettings settings, int serial)
      : app_(app), settings_(std::move(settings)), serial_(serial), id_("tray-" + std::to_string(serial)) {}

  ~GtkTrayIcon() override {
    if (fallback_) g_source_remove(fallback_);
    sni_.reset();
    xembed_.reset();
    activations_.clear();
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  // The icon is up once its menu and picture are; which protocol shows it is
  // settled later: the item goes on the bus once a connection is there, and
  // the XEmbed icon shows when no watcher takes the item within a bound.
  Result<void> start(bool bus_expected) {
    auto menu = build_menu();
    if (!menu) return menu;
    auto picture = tray_picture(settings_);
    if (!picture) return std::move(picture).take_error();
    picture_ = std::move(*picture);
    if (!bus_expected) return show_xembed();
    fallback_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kWatcherBoundMs, &GtkTrayIcon::on_fallback, this, nullptr);
    return {};
  }

  // The tray's connection, once made; nothing when there is none.
  void bus_ready(GDBusConnection* bus) {
    TAVELO_ASSERT_MAIN_THREAD();
    if (bus) {
      auto sni = make_sni_item(bus, *this, settings_, serial_);
      if (sni) sni_ = std::move(*sni);
    }
    if (!sni_) sni_shown(false);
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
    if (fallback_) g_source_remove(std::exchange(fallback_, 0));  // settled
    // One icon on the desktop at a time: the XEmbed one steps aside while a
    // watcher shows the item, and comes back when it goes.
    if (xembed_) return xembed_->set_shown(!shown);
    if (!shown) (void)show_xembed();
  }

 private:
  // A watcher that has not taken the item in this long (or a bus that is not
  // connected by then) leaves the icon to XEmbed; a watcher that takes it
  // later still does.
  static constexpr guint kWatcherBoundMs = 2000;

  static gboolean on_fallback(gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    self->fallback_ = 0;
    if (!self->xembed_) (void)self->show_xembed();
    return G_SOURCE_REMOVE;
  }

  Result<void> show_xembed() {
    auto xembed = make_xembed_icon(*this, settings_, picture_.get());
    if (!xembed) {
      std::fprintf(stderr, "tray: %s\n", xembed.error().c_str());
      return std::move(xembed).take_error();
    }
    xembed_ = std::move(*xembed);
    return {};
  }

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
  GObjectPtr<GdkPixbuf> picture_;
  guint fallback_ = 0;  // the bound on the watcher, while it runs
  std::unique_ptr<SniItem> sni_;
  std::unique_ptr<XembedIcon> xembed_;
};

class GtkTray final : public shell::Tray {
 public:
  explicit GtkTray(shell::App& app)
      : app_(app), cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

  ~GtkTray() override {
    *token_ = nullptr;
    g_cancellable_cancel(cancel_.get());  // a connection still being made
    if (bound_) g_source_remove(bound_);
    icons_.clear();
    if (bus_) leave_bus(bus_.get());
  }

  Result<void> add_icon(shell::TrayIconSettings settings) override {
    TAVELO_ASSERT_MAIN_THREAD();
    auto icon = std::make_unique<GtkTrayIcon>(app_, std::move(settings), int(icons_.size()) + 1);
    connect();
    auto started = icon->start(state_ != BusState::None);
    if (!started) return started;
    if (state_ == BusState::Ready) icon->bus_ready(bus_.get());
    icons_.push_back(std::move(icon));
    return {};
  }

 private:
  enum class BusState { Untried, Connecting, Ready, None };

  // A connection of our own, so that the icon's objects and name leave the
  // bus with it, and a bus that goes away does not end the program. Made
  // without waiting: a bus that stalls in its handshake holds up nothing.
  void connect() {
    if (state_ != BusState::Untried) return;
    // Without a bus named, GLib would launch one of its own.
    gchar* address = os::session_bus_named()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
                         : nullptr;
    if (!address) {
      state_ = BusState::None;
      return;
    }
    state_ = BusState::Connecting;
    g_dbus_connection_new_for_address(address,
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancel_.get(), &GtkTray::on_connected,
                                      new std::shared_ptr<GtkTray*>(token_));
    g_free(address);
    // The handshake has no time-out of its own.
    bound_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kConnectBoundMs, &GtkTray::on_bound, this, nullptr);
  }

  static constexpr guint kConnectBoundMs = 5000;

  static gboolean on_bound(gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    self->bound_ = 0;
    g_cancellable_cancel(self->cancel_.get());  // on_connected then settles it
    return G_SOURCE_REMOVE;
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<GtkTray*>> token(static_cast<std::shared_ptr<GtkTray*>*>(data));
    GError* error = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, &error));
    if (error) g_error_free(error);
    GtkTray* self = **token;
    if (!self) return;  // the tray is gone
    TAVELO_ASSERT_MAIN_THREAD();
    if (self->bound_) g_source_remove(std::exchange(self->bound_, 0));
    self->bus_ = std::move(bus);
    if (self->bus_) g_dbus_connection_set_exit_on_close(self->bus_.get(), FALSE);
    self->state_ = self->bus_ ? BusState::Ready : BusState::None;
    for (auto& icon : self->icons_) icon->bus_ready(self->bus_.get());
  }

  // Whatever the icons last answered or released goes out before we go, if
  // the bus takes it in a moment; the process does not wait longer.
  static void leave_bus(GDBusConnection* bus) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    auto* flushed = new bool(false);  // a flush that never ends keeps it
    g_dbus_connection_flush(
        bus, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *static_cast<bool*>(data) = true;
        },
        flushed);
    gint64 until = g_get_monotonic_time() + gint64(kFlushBoundMs) * 1000;
    while (!*flushed && g_get_monotonic_time() < until) {
      GSource* tick = g_timeout_source_new(10);
      g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, ctx);
      g_main_context_iteration(ctx, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    if (*flushed) delete flushed;
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
  }

  static constexpr int kFlushBoundMs = 500;

  shell::App& app_;
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GDBusConnection> bus_;
  BusState state_ = BusState::Untried;
  guint bound_ = 0;
  std::shared_ptr<GtkTray*> token_ = std::make_shared<GtkTray*>(this);  // what callbacks hold
  std::vector<std::unique_ptr<GtkTrayIcon>> icons_;
};

}  // namespace

std::unique_ptr<shell::Tray> make_gtk_tray(shell::App& app) { return std::make_unique<GtkTray>(app); }

}  // namespace tavelo::gtk
