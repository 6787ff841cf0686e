#pragma once
// Workaround: GDK 3 on X11 puts ABOVE into a window's state when the window
// manager sets it but never takes it out again, and never reports BELOW, so
// its state cannot say whether a window is kept on top. This reads the
// stacking from the window manager's own record of the window
// (_NET_WM_STATE) each time the manager changes it. It can go once GDK's
// window state follows both ABOVE and BELOW.

#include <gtk/gtk.h>

#include <optional>

#include "glib/gobject.hpp"

namespace tavelo::gtk {

// Follows the stacking the window manager gives one toplevel. Main loop only.
class WmStacking {
 public:
  explicit WmStacking(GtkWindow* window);
  WmStacking(const WmStacking&) = delete;
  WmStacking& operator=(const WmStacking&) = delete;

  // Whether the manager keeps the window above others; nothing while the
  // window is not managed (not mapped yet, hidden, or no such manager).
  std::optional<bool> above() const;

 private:
  static gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer self);
  void read(GdkWindow* window);

  GtkWindow* window_;
  std::optional<bool> above_;
  SignalConnection property_conn_;
};

}  // namespace tavelo::gtk
