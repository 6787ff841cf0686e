#pragma once
// The engine's geolocation, fed by the host's location service instead of
// the engine's own client, which waits for ever when the service is slow
// or gives nothing.

#include <memory>

#include "os/location.hpp"
#include "shell/gtk/compat.hpp"
#include "glib/gobject.hpp"
#include "shell/location_feed.hpp"

namespace tavelo::gtk {

class GtkLocation final : public shell::LocationFeed::Sink {
 public:
  GtkLocation(WebKitWebContext* context, std::unique_ptr<os::LocationService> service);
  ~GtkLocation() override;

  void position(const os::Position& p) override;
  void failed(std::string_view message) override;
  void arm_bound(std::chrono::milliseconds after) override;
  void disarm_bound() override;

 private:
  static gboolean on_start(WebKitGeolocationManager*, gpointer self);
  static void on_stop(WebKitGeolocationManager*, gpointer self);

  WebKitGeolocationManager* manager_;  // the context's
  std::unique_ptr<os::LocationService> service_;
  shell::LocationFeed feed_;
  guint timer_ = 0;
  SignalConnection start_conn_, stop_conn_;
};

}  // namespace tavelo::gtk
