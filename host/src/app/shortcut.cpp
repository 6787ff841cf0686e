#include "app/shortcut.hpp"

#include "shell/main_window.hpp"
#include "commands/accelerator.hpp"
#include "commands/kv.hpp"
#include "commands/kv_store.hpp"
#include "core/thread.hpp"

namespace tavelo::app {

void on_global_shortcut(shell::App& app, const shell::ShortcutEvent& event) {
  if (event.state != shell::ShortcutState::Pressed) return;
  TAVELO_ASSERT_MAIN_THREAD();
  shell::toggle_main_window(app, event.time);
}

namespace {

void put_saved_in_place(shell::ShortcutRegistry& shortcuts, const std::optional<std::string>& stored) {
  shell::Shortcut wanted = commands::default_shortcut();
  if (stored)
    if (auto parsed = commands::parse_accelerator(*stored)) wanted = std::move(*parsed);
  // The stored text stays as it is even when it is unusable: the settings
  // keep showing it, and the next start tries it again.
  if (!shortcuts.register_shortcut(wanted)) (void)shortcuts.register_shortcut(commands::default_shortcut());
}

}  // namespace

void register_saved_shortcut(shell::ShortcutRegistry& shortcuts,
                             const std::optional<std::string>& app_data_dir) {
  TAVELO_ASSERT_MAIN_THREAD();
  put_saved_in_place(shortcuts, commands::kv_read(app_data_dir, "shortcut"));
}

void register_saved_shortcut(shell::App& app) {
  TAVELO_ASSERT_MAIN_THREAD();
  if (!app.facility<shell::ShortcutRegistry>()) return;
  // Read on the store's thread: the value's key may have to come from the
  // keyring. A set_shortcut of the page comes after it in the store's order.
  app.state<commands::KvStore>().read(app, "shortcut", [&app](std::optional<std::string> stored) {
    if (auto* shortcuts = app.facility<shell::ShortcutRegistry>()) put_saved_in_place(*shortcuts, stored);
  });
}

}  // namespace tavelo::app
