#pragma once
#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace tavelo::app {

// Creates the tray icon and its menu, once, as the last step of the setup
// hook. Fails with the first error of the tray facility, or when the
// application has no usable default window icon. Main loop only.
Result<void> build_tray(shell::App& app);

// The tray menu's entries: "toggle" toggles the window, "quit" ends the
// program with 0; any other id does nothing.
void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event);
// Only the release of the left button toggles the window.
void on_tray_click(shell::TrayIcon& icon, const shell::TrayIconEvent& event);

}  // namespace tavelo::app
