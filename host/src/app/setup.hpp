#pragma once
#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/facilities.hpp"

namespace tavelo::app {

// Runs once when the event loop starts, after the window exists.
Result<void> on_setup(shell::App& app);

// Every event of the program's global shortcuts.
void on_global_shortcut(shell::App& app, const shell::ShortcutEvent& event);

}  // namespace tavelo::app
