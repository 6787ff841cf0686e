#pragma once
// System notifications of the program.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "os/app_identity.hpp"
#include "os/notifications.hpp"
#include "shell/app.hpp"

namespace tavelo::shell {

struct Notification {
  std::string title;
  std::string body;
};

class Notifications final : public Facility {
 public:
  // Backed by the user's session service.
  Notifications();
  explicit Notifications(std::unique_ptr<os::NotificationService> service);
  std::string_view name() const override { return "notification"; }
  Result<void> init(App&) override { return {}; }

  // Names the running process as the sender of every later notification.
  void set_process_identity(os::AppIdentity identity);
  // Hands the notification to the system and returns at once. Main loop only.
  Result<void> show(const Notification& notification);

 private:
  std::unique_ptr<os::NotificationService> service_;
  os::AppIdentity identity_;
};

// The picture of the notifications, built into the program: a 128 x 128
// PNG with alpha.
std::span<const std::uint8_t> embedded_notification_icon();

}  // namespace tavelo::shell
