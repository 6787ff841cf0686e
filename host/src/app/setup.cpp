#include "app/setup.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "app/shortcut.hpp"
#include "app/tray.hpp"
#include "core/thread.hpp"
#include "os/app_identity.hpp"
#include "os/file_ops.hpp"
#include "os/known_folders.hpp"
#include "shell/autostart.hpp"
#include "shell/notifications.hpp"

namespace tavelo::app {

namespace {

// Whatever the interface language.
constexpr std::string_view kDisplayName = "Tavelio";
constexpr std::string_view kIconFile = "toast-icon.png";

// Made right at every start; a file that already holds the icon is left
// alone. The path is the icon's even when writing failed: the identity names
// it all the same.
std::optional<std::string> write_notification_icon(shell::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::nullopt;
  std::string path = os::join_path(*folder, std::string(kIconFile));
  (void)os::create_dir_all(*folder);
  auto png = shell::embedded_notification_icon();
  (void)os::replace_file_if_changed(path, {reinterpret_cast<const char*>(png.data()), png.size()});
  return path;
}

void declare_process_identity(shell::App& app, const os::AppIdentity& identity) {
  if (auto* notifications = app.facility<shell::Notifications>()) notifications->set_process_identity(identity);
}

void start_at_login(shell::App& app) {
  if (auto* autostart = app.facility<shell::StartAtLogin>()) (void)autostart->enable();
}

}  // namespace

Result<void> run_setup(shell::App& app, const SetupSteps& steps) {
  TAVELO_ASSERT_MAIN_THREAD();
  os::AppIdentity identity{std::string(app.config().identity.identifier), std::string(kDisplayName), {}};
  identity.icon_path = write_notification_icon(app);
  (void)os::register_app_identity(identity);
  declare_process_identity(app, identity);
  steps.register_shortcut(app);
  start_at_login(app);
  return steps.build_tray(app);
}

Result<void> on_setup(shell::App& app) { return run_setup(app, {&register_saved_shortcut, &build_tray}); }

}  // namespace tavelo::app
