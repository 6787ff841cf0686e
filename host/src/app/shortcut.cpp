#include "app/shortcut.hpp"

#include "app/window_toggle.hpp"
#include "commands/accelerator.hpp"
#include "commands/kv.hpp"
#include "core/thread.hpp"

namespace tavelo::app {

void on_global_shortcut(shell::App& app, const shell::ShortcutEvent& event) {
  if (event.state != shell::ShortcutState::Pressed) return;
  TAVELO_ASSERT_MAIN_THREAD();
  toggle_main_window(app, event.time);
}

void register_saved_shortcut(shell::ShortcutRegistry& shortcuts,
                             const std::optional<std::string>& app_data_dir) {
  TAVELO_ASSERT_MAIN_THREAD();
  shell::Shortcut wanted = commands::default_shortcut();
  if (auto stored = commands::kv_read(app_data_dir, "shortcut"))
    if (auto parsed = commands::parse_accelerator(*stored)) wanted = std::move(*parsed);
  // The stored text stays as it is even when it is unusable: the settings
  // keep showing it, and the next start tries it again.
  if (!shortcuts.register_shortcut(wanted)) (void)shortcuts.register_shortcut(commands::default_shortcut());
}

void register_saved_shortcut(shell::App& app) {
  if (auto* shortcuts = app.facility<shell::ShortcutRegistry>())
    register_saved_shortcut(*shortcuts, app.app_data_dir());
}

}  // namespace tavelo::app
