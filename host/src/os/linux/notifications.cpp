// Notifications through org.freedesktop.Notifications on the session bus.
// Every call is asynchronous: GDBus does the I/O on its own thread and the
// replies, which nobody reads, come back on the main loop.

#include "os/notifications.hpp"
#include "os/linux/session_bus.hpp"

#include <gio/gio.h>

#include <vector>

#include "core/thread.hpp"
#include "shell/gtk/gobject.hpp"

namespace tavelo::os {

namespace {

using gtk::GObjectPtr;

// D-Bus strings are UTF-8 without NUL bytes; both kinds of misfit become
// U+FFFD.
std::string dbus_text(const std::string& s) {
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

class SessionNotifications final : public NotificationService {
 public:
  SessionNotifications() : cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
  ~SessionNotifications() override { g_cancellable_cancel(cancel_.get()); }

  Result<void> send(const SystemNotification& n) override {
    TAVELO_ASSERT_MAIN_THREAD();
    if (bus_ && g_dbus_connection_is_closed(bus_.get())) bus_.reset();
    if (bus_) {
      notify(bus_.get(), n);
      return {};
    }
    // Connecting is asynchronous too; what is sent meanwhile waits for it.
    waiting_.push_back(n);
    if (!connecting_) {
      if (!session_bus_named()) {  // nothing to show it; and GLib would launch a bus
        waiting_.clear();
        return {};
      }
      connecting_ = true;
      g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &SessionNotifications::on_bus, this);
    }
    return {};
  }

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the service is gone
      g_error_free(error);
      return;
    }
    g_clear_error(&error);
    auto* self = static_cast<SessionNotifications*>(data);
    self->connecting_ = false;
    self->bus_ = GObjectPtr<GDBusConnection>::adopt(bus);
    keep_running_without_bus(bus);
    auto waiting = std::move(self->waiting_);
    self->waiting_.clear();
    // No bus: they are dropped, and the next one tries again.
    if (self->bus_)
      for (const auto& n : waiting) notify(self->bus_.get(), n);
  }

  static void notify(GDBusConnection* bus, const SystemNotification& n) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(dbus_text(n.sender_id).c_str()));
    std::string app = dbus_text(n.app_name), icon = n.icon_path ? dbus_text(*n.icon_path) : std::string();
    std::string title = dbus_text(n.title), body = dbus_text(n.body);
    GVariant* args = g_variant_new("(susssasa{sv}i)", app.c_str(), guint32{0}, icon.c_str(), title.c_str(),
                                   body.c_str(), nullptr, &hints, gint32{-1});
    // A missing server answers ServiceUnknown; that, like any other reply,
    // is let go unread.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &on_reply, nullptr);
  }

  static void on_reply(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
      g_variant_unref(reply);
    g_clear_error(&error);
  }

  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GDBusConnection> bus_;
  std::vector<SystemNotification> waiting_;
  bool connecting_ = false;
};

}  // namespace

std::unique_ptr<NotificationService> session_notification_service() {
  return std::make_unique<SessionNotifications>();
}

}  // namespace tavelo::os
