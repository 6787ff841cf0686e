#pragma once
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace tavelo::app {

// The window "main", looked up by its label at each use.
shell::Window* get_main_window(shell::App& app);
// The one show-or-hide rule of the host: a window on screen and not
// minimised is hidden, any other is shown, restored and focused. Main loop
// only.
void toggle_main_window(shell::App& app);
// Its showing half: show, restore and focus the window. Main loop only.
void show_main_window(shell::App& app);

}  // namespace tavelo::app
