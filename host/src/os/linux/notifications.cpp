// Notifications through org.freedesktop.Notifications on the session bus.
// Every call is asynchronous: GDBus does the I/O on its own thread and the
// replies come back on the main loop. Before each notification the server is
// asked whether it reads markup in bodies, so that the text reaches the
// screen as it was given.

#include "os/notifications.hpp"
#include "os/linux/session_bus.hpp"

#include <gio/gio.h>

#include <vector>

#include "core/thread.hpp"
#include "glib/gobject.hpp"

namespace tavelo::os {

namespace {

using glib::GObjectPtr;

// D-Bus strings are UTF-8 without NUL bytes; both kinds of misfit become
// U+FFFD.
std::string dbus_text(const std::string& s) {
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

// A server that reads markup would render "<b>" and may drop a body with a
// bare "&" or "<".
std::string markup_escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// A server that does not answer in this long is taken as reading plain text.
constexpr int kCapabilitiesTimeoutMs = 2000;

class SessionNotifications final : public NotificationService {
 public:
  SessionNotifications() : cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
  ~SessionNotifications() override { g_cancellable_cancel(cancel_.get()); }

  Result<void> send(const SystemNotification& n) override {
    TAVELO_ASSERT_MAIN_THREAD();
    if (bus_ && g_dbus_connection_is_closed(bus_.get())) bus_.reset();
    if (bus_) {
      waiting_.push_back(n);
      if (!asking_) ask_next();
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
    // No bus: they are dropped, and the next one tries again.
    if (!self->bus_) return self->waiting_.clear();
    if (!self->asking_) self->ask_next();
  }

  // One at a time, in the order they were sent: ask what the server reads,
  // then hand the oldest waiting notification over.
  void ask_next() {
    if (waiting_.empty() || !bus_) return;
    asking_ = true;
    g_dbus_connection_call(bus_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCapabilitiesTimeoutMs, cancel_.get(),
                           &SessionNotifications::on_capabilities, this);
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the service is gone
      g_error_free(error);
      return;
    }
    g_clear_error(&error);
    TAVELO_ASSERT_MAIN_THREAD();
    bool markup = false;
    if (reply) {
      const gchar** caps = nullptr;
      g_variant_get(reply, "(^a&s)", &caps);
      for (const gchar** c = caps; c && *c; ++c)
        if (g_strcmp0(*c, "body-markup") == 0) markup = true;
      g_free(caps);
      g_variant_unref(reply);
    }
    auto* self = static_cast<SessionNotifications*>(data);
    self->asking_ = false;
    if (self->waiting_.empty()) return;
    SystemNotification n = std::move(self->waiting_.front());
    self->waiting_.erase(self->waiting_.begin());
    if (self->bus_) notify(self->bus_.get(), n, markup);
    self->ask_next();
  }

  static void notify(GDBusConnection* bus, const SystemNotification& n, bool markup) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(dbus_text(n.sender_id).c_str()));
    std::string app = dbus_text(n.app_name), icon = n.icon_path ? dbus_text(*n.icon_path) : std::string();
    std::string title = dbus_text(n.title), body = dbus_text(n.body);
    if (markup) body = markup_escaped(body);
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
  std::vector<SystemNotification> waiting_;  // oldest first
  bool connecting_ = false;
  bool asking_ = false;
};

}  // namespace

std::unique_ptr<NotificationService> session_notification_service() {
  return std::make_unique<SessionNotifications>();
}

}  // namespace tavelo::os
