// The location service through GeoClue 2 on the system bus, the way the
// desktop's other programs reach it: a client from the manager, named by
// the desktop id, started, and each LocationUpdated read back as a Location
// object's properties. Every step is asynchronous.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "core/thread.hpp"
#include "os/location.hpp"

namespace tavelo::os {

namespace {

constexpr const char* kName = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";
constexpr int kCallTimeoutMs = 25'000;

// GeoClue's accuracy levels: street level, or exact (GPS) when the page asks
// for high accuracy.
constexpr guint32 kStreetLevel = 6, kExact = 8;

// One run from start to stop. Every pending call holds a reference, so a
// reply that comes after stop finds it still there, cancelled.
struct Run {
  LocationService::Update update;
  std::string desktop_id;
  bool high_accuracy = false;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  GDBusProxy* client = nullptr;
  std::string client_path;
  gulong signal_id = 0;
  bool done = false;  // stopped, or failed once

  ~Run() {
    if (client && signal_id) g_signal_handler_disconnect(client, signal_id);
    if (client) g_object_unref(client);
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
  }

  void fail(const std::string& why) {
    if (done) return;
    done = true;
    auto cb = update;  // the callback may stop this run
    cb(tavelo::fail(why));
  }
};

using RunRef = std::shared_ptr<Run>;

// Hands a reference to a GLib callback; taken back with take().
gpointer hold(const RunRef& run) { return new RunRef(run); }
RunRef take(gpointer data) {
  std::unique_ptr<RunRef> p(static_cast<RunRef*>(data));
  return *p;
}

// Whether the step's error ends it: a cancelled run ends quietly.
bool failed(const RunRef& run, GError* error, const char* step) {
  if (!error) return run->done;
  bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (!cancelled) run->fail(std::string(step) + ": " + error->message);
  g_error_free(error);
  return true;
}

double get_double(GVariant* props, const char* key, double fallback = 0) {
  double v = fallback;
  if (!g_variant_lookup(props, key, "d", &v)) v = fallback;
  return v;
}

// GeoClue marks an unknown altitude, speed or heading with -G_MAXDOUBLE or
// a negative value.
std::optional<double> known(GVariant* props, const char* key) {
  double v = 0;
  if (!g_variant_lookup(props, key, "d", &v) || v < -1e300) return std::nullopt;
  if ((g_str_equal(key, "Speed") || g_str_equal(key, "Heading")) && v < 0) return std::nullopt;
  return v;
}

void read_location(const RunRef& run, const char* path) {
  g_dbus_connection_call(
      run->bus, kName, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kLocation),
      G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, run->cancellable,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        RunRef run = take(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
        if (failed(run, error, "reading the location")) {
          if (reply) g_variant_unref(reply);
          return;
        }
        GVariant* props = g_variant_get_child_value(reply, 0);
        Position p;
        p.latitude = get_double(props, "Latitude");
        p.longitude = get_double(props, "Longitude");
        p.accuracy = get_double(props, "Accuracy");
        p.altitude = known(props, "Altitude");
        p.speed = known(props, "Speed");
        p.heading = known(props, "Heading");
        guint64 secs = 0, usecs = 0;
        if (g_variant_lookup(props, "Timestamp", "(tt)", &secs, &usecs)) p.timestamp = secs;
        g_variant_unref(props);
        g_variant_unref(reply);
        auto cb = run->update;
        cb(std::move(p));
      },
      hold(run));
}

void on_client_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer data) {
  auto& run = *static_cast<RunRef*>(data);
  if (run->done || !g_str_equal(signal, "LocationUpdated") ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE("(oo)")))
    return;
  const char* path = nullptr;
  g_variant_get(params, "(o&o)", nullptr, &path);
  read_location(run, path);
}

void set_property(const RunRef& run, const char* name, GVariant* value) {
  g_dbus_connection_call(run->bus, kName, run->client_path.c_str(), "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", kClient, name, value), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, run->cancellable, nullptr, nullptr);
}

void start_client(const RunRef& run) {
  // GeoClue refuses a client that does not say who it is.
  set_property(run, "DesktopId", g_variant_new_string(run->desktop_id.c_str()));
  set_property(run, "RequestedAccuracyLevel", g_variant_new_uint32(run->high_accuracy ? kExact : kStreetLevel));
  g_dbus_connection_call(run->bus, kName, run->client_path.c_str(), kClient, "Start", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, run->cancellable,
                         +[](GObject* src, GAsyncResult* res, gpointer data) {
                           RunRef run = take(data);
                           GError* error = nullptr;
                           GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
                           if (reply) g_variant_unref(reply);
                           failed(run, error, "starting the location client");
                         },
                         hold(run));
}

void on_client_proxy(GObject*, GAsyncResult* res, gpointer data) {
  RunRef run = take(data);
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_finish(res, &error);
  if (failed(run, error, "the location client")) {
    if (proxy) g_object_unref(proxy);
    return;
  }
  run->client = proxy;
  // The proxy follows the service's owner, so only its signals arrive. The
  // handler's reference goes with the handler.
  run->signal_id = g_signal_connect_data(proxy, "g-signal", G_CALLBACK(on_client_signal), hold(run),
                                         +[](gpointer data, GClosure*) { delete static_cast<RunRef*>(data); },
                                         GConnectFlags(0));
  start_client(run);
}

void on_client_created(GObject* src, GAsyncResult* res, gpointer data) {
  RunRef run = take(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
  if (failed(run, error, "the location service")) {
    if (reply) g_variant_unref(reply);
    return;
  }
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  run->client_path = path;
  g_variant_unref(reply);
  g_dbus_proxy_new(run->bus, GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES), nullptr, kName,
                   run->client_path.c_str(), kClient, run->cancellable, on_client_proxy, hold(run));
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  RunRef run = take(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &error);
  if (failed(run, error, "the system bus")) {
    if (bus) g_object_unref(bus);
    return;
  }
  run->bus = bus;
  g_dbus_connection_call(bus, kName, kManagerPath, kManager, "CreateClient", nullptr, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, run->cancellable, on_client_created, hold(run));
}

class GeoClueLocation final : public LocationService {
 public:
  explicit GeoClueLocation(std::string desktop_id) : desktop_id_(std::move(desktop_id)) {}
  ~GeoClueLocation() override { stop(); }

  void start(bool high_accuracy, Update update) override {
    TAVELO_ASSERT_MAIN_THREAD();
    stop();
    run_ = std::make_shared<Run>();
    run_->update = std::move(update);
    run_->desktop_id = desktop_id_;
    run_->high_accuracy = high_accuracy;
    g_bus_get(G_BUS_TYPE_SYSTEM, run_->cancellable, on_bus, hold(run_));
  }

  void stop() override {
    if (!run_) return;
    RunRef run = std::exchange(run_, nullptr);
    run->done = true;
    run->update = nullptr;
    g_cancellable_cancel(run->cancellable);
    if (run->bus && !run->client_path.empty()) {
      // Not waited for: the service drops the client when we go anyway.
      g_dbus_connection_call(run->bus, kName, run->client_path.c_str(), kClient, "Stop", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
      g_dbus_connection_call(run->bus, kName, kManagerPath, kManager, "DeleteClient",
                             g_variant_new("(o)", run->client_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             kCallTimeoutMs, nullptr, nullptr, nullptr);
    }
    // The signal handler's reference would keep the run alive with its proxy.
    if (run->client && run->signal_id) {
      g_signal_handler_disconnect(run->client, run->signal_id);
      run->signal_id = 0;
    }
  }

 private:
  std::string desktop_id_;
  RunRef run_;
};

}  // namespace

std::unique_ptr<LocationService> make_location_service(std::string desktop_id) {
  return std::make_unique<GeoClueLocation>(std::move(desktop_id));
}

}  // namespace tavelo::os
