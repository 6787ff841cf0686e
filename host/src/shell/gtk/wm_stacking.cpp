/*
 * Tracks whether the window manager keeps a toplevel above others by listening for property
 * changes and re-reading _NET_WM_STATE when that property changes. The cached answer is reported
 * only while the window is mapped.
 */
#include "shell/gtk/wm_stacking.hpp"

#include "core/thread.hpp"

namespace tavelo::gtk {

namespace {
GdkAtom wm_state_atom() { return gdk_atom_intern_static_string("_NET_WM_STATE"); }
}  // namespace

WmStacking::WmStacking(GtkWindow* window) : window_(window) {
  // Property changes reach the widget only when asked for.
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window)))
    gdk_window_set_events(gw, GdkEventMask(gdk_window_get_events(gw) | GDK_PROPERTY_CHANGE_MASK));
  else
    gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
  property_conn_ = SignalConnection(window, "property-notify-event", G_CALLBACK(&WmStacking::on_property), this);
}

std::optional<bool> WmStacking::above() const {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) return std::nullopt;
  return above_;
}

gboolean WmStacking::on_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
  TAVELO_ASSERT_MAIN_THREAD();
  auto* self = static_cast<WmStacking*>(data);
  if (event->atom != wm_state_atom()) return FALSE;
  if (event->state == GDK_PROPERTY_DELETE)
    self->above_.reset();
  else
    self->read(event->window);
  return FALSE;
}

void WmStacking::read(GdkWindow* window) {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  // One request to the X server, only when the manager changed the value.
  if (!gdk_property_get(window, wm_state_atom(), gdk_atom_intern_static_string("ATOM"), 0, 1024, FALSE, &type, &format,
                        &length, &data)) {
    above_.reset();
    return;
  }
  const GdkAtom above = gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE");
  auto* atoms = reinterpret_cast<GdkAtom*>(data);
  bool found = false;
  // length is in bytes, so it is divided by the GdkAtom size; with a format other than 32 the loop
  // does not run and the result is false.
  for (gint i = 0; format == 32 && i < gint(length / sizeof(GdkAtom)); ++i)
    if (atoms[i] == above) found = true;
  above_ = found;
  g_free(data);
}

}  // namespace tavelo::gtk
