#pragma once
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/global_shortcut.hpp"

namespace tavelo::app {

// Every event of the program's global shortcuts.
void on_global_shortcut(shell::App& app, const shell::ShortcutEvent& event);

// Registers the stored shortcut, or the default one; start-up step of the
// setup hook. Never fails and reports nothing. Main loop only; the first
// form registers once the store has read the value.
void register_saved_shortcut(shell::App& app);
void register_saved_shortcut(shell::ShortcutRegistry& shortcuts,
                             const std::optional<std::string>& app_data_dir);

}  // namespace tavelo::app
