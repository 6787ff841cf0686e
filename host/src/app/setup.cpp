#include "app/setup.hpp"

#include "core/thread.hpp"

namespace tavelo::app {

Result<void> on_setup(shell::App&) {
  TAVELO_ASSERT_MAIN_THREAD();
  return {};
}

void on_global_shortcut(shell::App&, const shell::ShortcutEvent& event) {
  if (event.state != shell::ShortcutState::Pressed) return;
  TAVELO_ASSERT_MAIN_THREAD();
}

}  // namespace tavelo::app
