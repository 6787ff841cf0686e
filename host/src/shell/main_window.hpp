#pragma once
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace tavelo::shell {

// The window "main", looked up by its label at each use.
Window* get_main_window(App& app);
// The one show-or-hide rule of the host: a window on screen and not
// minimised is hidden, any other is shown, restored and focused. `when` is
// the moment of the user's action that asked for it. Main loop only.
void toggle_main_window(App& app, UserTime when);
// Its showing half: show, restore and focus the window. Main loop only.
void show_main_window(App& app, UserTime when);

}  // namespace tavelo::shell
