#include "commands/notify.hpp"

#include "shell/main_window.hpp"
#include "shell/notifications.hpp"

namespace tavelo::commands {

nlohmann::json notify(shell::App& app, const std::string& title, const std::string& body, bool focus) {
  if (auto* notifications = app.facility<shell::Notifications>()) (void)notifications->show({title, body});
  // No input event of ours stands behind it, yet the page asks for the
  // window because the user must see it now (an alarm, a call).
  if (focus) shell::show_main_window(app, shell::UserTime::now());
  return nullptr;
}

}  // namespace tavelo::commands
