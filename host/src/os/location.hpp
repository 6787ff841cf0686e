#pragma once
// The desktop's location service, as the host sees it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tavelo::os {

struct Position {
  double latitude = 0, longitude = 0;
  double accuracy = 0;  // metres
  std::optional<double> altitude, speed, heading;
  std::uint64_t timestamp = 0;  // seconds since the epoch; 0: unknown
};

// Main loop only. `update` gets every position as it changes, or one
// failure after which nothing more comes until the next start.
class LocationService {
 public:
  using Update = std::function<void(Result<Position>)>;
  virtual ~LocationService() = default;
  virtual void start(bool high_accuracy, Update update) = 0;
  virtual void stop() = 0;
};

// `desktop_id` names the program to the service (its desktop entry's name).
std::unique_ptr<LocationService> make_location_service(std::string desktop_id);

}  // namespace tavelo::os
