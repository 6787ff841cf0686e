#include "commands/notify.hpp"

#include "app/window_toggle.hpp"
#include "shell/notifications.hpp"

namespace tavelo::commands {

nlohmann::json notify(shell::App& app, const std::string& title, const std::string& body, bool focus) {
  if (auto* notifications = app.facility<shell::Notifications>()) (void)notifications->show({title, body});
  if (focus) app::show_main_window(app);
  return nullptr;
}

}  // namespace tavelo::commands
