/*
 * Finds the main window by the window label the app's configuration holds.
 */
#include "app/window_toggle.hpp"

namespace tavelo::app {

shell::Window* get_main_window(shell::App& app) { return app.get_window(app.config().window.label); }

void toggle_main_window(shell::App&) {}

void show_main_window(shell::App&) {}

}  // namespace tavelo::app
