#include "app/shortcut.hpp"

#include "app/window_toggle.hpp"
#include "core/thread.hpp"

namespace tavelo::app {

void on_global_shortcut(shell::App& app, const shell::ShortcutEvent& event) {
  if (event.state != shell::ShortcutState::Pressed) return;
  TAVELO_ASSERT_MAIN_THREAD();
  toggle_main_window(app);
}

void register_saved_shortcut(shell::App&) {}

}  // namespace tavelo::app
