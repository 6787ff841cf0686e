#pragma once
// The open dialog as GTK shows it: GtkFileChooserNative, which goes through
// the desktop portal where there is one.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/dialogs.hpp"

namespace tavelo::gtk {

// Shows the dialog over the window `parent()` gives when the dialog appears
// (nothing: no parent). `done` gets the picked paths, none when cancelled;
// it is called once, on the main loop. Main loop only.
void show_open_dialog(std::function<GtkWindow*()> parent, const shell::OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done);

}  // namespace tavelo::gtk
