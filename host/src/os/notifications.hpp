#pragma once
// The desktop's notification service, in this system's terms.

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tavelo::os {

struct SystemNotification {
  std::string app_name;                  // the sender as the user reads it
  std::string sender_id;                 // the identifier the sender is registered under
  std::optional<std::string> icon_path;  // the sender's picture
  std::string title;
  std::string body;
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Hands the notification over and returns at once; whether it appears is
  // never reported back. Main loop only.
  virtual Result<void> send(const SystemNotification& notification) = 0;
};

// The user's session service; it connects when first used.
std::unique_ptr<NotificationService> session_notification_service();

}  // namespace tavelo::os
