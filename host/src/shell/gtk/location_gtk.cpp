/*
 * Feeds the engine's geolocation manager from the host's location service. The manager's start and
 * stop signals switch the feed on and off, and the feed calls back here as its sink with
 * positions, failures and a single timeout to arm or cancel, whose GLib id lives in timer_.
 */
#include "shell/gtk/location_gtk.hpp"

#include <string>

namespace tavelo::gtk {

GtkLocation::GtkLocation(WebKitWebContext* context, std::unique_ptr<os::LocationService> service)
    : manager_(webkit_web_context_get_geolocation_manager(context)),
      service_(std::move(service)),
      feed_(*service_, *this) {
  start_conn_ = SignalConnection(manager_, "start", G_CALLBACK(&GtkLocation::on_start), this);
  stop_conn_ = SignalConnection(manager_, "stop", G_CALLBACK(&GtkLocation::on_stop), this);
}

GtkLocation::~GtkLocation() {
  // Signals are cut first so no start or stop reaches an object being torn down; the pending
  // timeout goes too, since its callback holds this.
  start_conn_.disconnect();
  stop_conn_.disconnect();
  feed_.stop();
  disarm_bound();
}

gboolean GtkLocation::on_start(WebKitGeolocationManager* manager, gpointer self) {
  static_cast<GtkLocation*>(self)->feed_.start(webkit_geolocation_manager_get_enable_high_accuracy(manager));
  // TRUE claims the start, so later handlers, the engine's own provider among them, do not run.
  return TRUE;
}

void GtkLocation::on_stop(WebKitGeolocationManager*, gpointer self) { static_cast<GtkLocation*>(self)->feed_.stop(); }

void GtkLocation::position(const os::Position& p) {
  WebKitGeolocationPosition* pos = webkit_geolocation_position_new(p.latitude, p.longitude, p.accuracy);
  if (p.altitude) webkit_geolocation_position_set_altitude(pos, *p.altitude);
  if (p.speed) webkit_geolocation_position_set_speed(pos, *p.speed);
  if (p.heading) webkit_geolocation_position_set_heading(pos, *p.heading);
  if (p.timestamp) webkit_geolocation_position_set_timestamp(pos, p.timestamp);
  webkit_geolocation_manager_update_position(manager_, pos);
  webkit_geolocation_position_free(pos);
}

void GtkLocation::failed(std::string_view message) {
  // A string_view need not end in a NUL, so it is copied to get a C string.
  std::string m(message);
  webkit_geolocation_manager_failed(manager_, m.c_str());
}

void GtkLocation::arm_bound(std::chrono::milliseconds after) {
  disarm_bound();
  timer_ = g_timeout_add(static_cast<guint>(after.count()), +[](gpointer self) -> gboolean {
    auto* me = static_cast<GtkLocation*>(self);
    // Cleared before bound_elapsed runs, so a disarm or re-arm from inside it does not remove this
    // source, which returning G_SOURCE_REMOVE ends anyway.
    me->timer_ = 0;
    me->feed_.bound_elapsed();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkLocation::disarm_bound() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

}  // namespace tavelo::gtk
