#pragma once
// The toplevel window, built from the configuration record's window settings.

#include "config/app_config.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/icon.hpp"

namespace tavelo::gtk {

struct BuiltWindow {
  GtkWindow* window;  // owned by GTK's toplevel list until destroyed
  // A frameless window whose shadow GTK draws around the page (client-side
  // decorations with an empty title bar): GTK counts it as decorated.
  bool client_shadow;
};

// Not yet shown; `view` (floating) becomes the window's only child. The
// start states that take effect once mapped (maximised, full screen) are
// requested here as well.
BuiltWindow build_window(const config::WindowSettings& s, GtkWidget* view, const shell::Icon* icon);

}  // namespace tavelo::gtk
