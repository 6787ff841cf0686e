#include "shell/notifications.hpp"

#include "core/thread.hpp"
#include "os/file_ops.hpp"

namespace tavelo::shell {

Notifications::Notifications() : Notifications(os::session_notification_service()) {}

Notifications::Notifications(std::unique_ptr<os::NotificationService> service) : service_(std::move(service)) {}

void Notifications::set_process_identity(os::AppIdentity identity) { identity_ = std::move(identity); }

Result<void> Notifications::show(const Notification& n) {
  TAVELO_ASSERT_MAIN_THREAD();
  // A picture that could not be written is left out rather than shown broken.
  auto icon = identity_.icon_path && os::is_regular_file(*identity_.icon_path) ? identity_.icon_path : std::nullopt;
  return service_->send({identity_.display_name, identity_.identifier, icon, n.title, n.body});
}

}  // namespace tavelo::shell
