#pragma once
#include "shell/app.hpp"
#include "shell/global_shortcut.hpp"

namespace tavelo::app {

// Every event of the program's global shortcuts.
void on_global_shortcut(shell::App& app, const shell::ShortcutEvent& event);

// Registers the stored shortcut, or the default one; start-up step of the
// setup hook.
void register_saved_shortcut(shell::App& app);

}  // namespace tavelo::app
