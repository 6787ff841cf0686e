#pragma once
// Positions for the page's geolocation: from the location service, and a
// failure the page can act on when the service is missing, fails, or gives
// nothing for too long. Main loop only.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "os/location.hpp"

namespace tavelo::shell {

class LocationFeed {
 public:
  // How long the page waits for a first position before it hears that none
  // is to be had; one that comes later still reaches it.
  static constexpr std::chrono::milliseconds kFirstFixBound{10'000};
  static constexpr std::string_view kUnavailable = "position unavailable";

  // The engine's side.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void position(const os::Position& p) = 0;
    virtual void failed(std::string_view message) = 0;
    // bound_elapsed() is to be called once `after` has passed, unless
    // disarmed first.
    virtual void arm_bound(std::chrono::milliseconds after) = 0;
    virtual void disarm_bound() = 0;
  };

  LocationFeed(os::LocationService& service, Sink& sink) : service_(service), sink_(sink) {}
  ~LocationFeed() { stop(); }

  void start(bool high_accuracy);
  void stop();
  void bound_elapsed();

 private:
  void on_update(std::uint64_t run, Result<os::Position> r);

  os::LocationService& service_;
  Sink& sink_;
  bool running_ = false, fixed_ = false, told_ = false;
  std::uint64_t run_ = 0;  // updates of an earlier run are stale
};

}  // namespace tavelo::shell
