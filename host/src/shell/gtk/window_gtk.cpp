#include "shell/gtk/window_gtk.hpp"

#include <gdk/gdkx.h>

#include "core/thread.hpp"

namespace tavelo::gtk {

GtkShellWindow::GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view), stacking_(window) {
  press_conn_ = SignalConnection(view_, "button-press-event", G_CALLBACK(on_button_press), this);
}

GtkShellWindow::~GtkShellWindow() = default;

gboolean GtkShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    w->press_ = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                 event->time};
  }
  return FALSE;  // the page still gets the press
}

GdkWindowState GtkShellWindow::gdk_state() const {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
}

bool GtkShellWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkShellWindow::is_minimized() const { return gdk_state() & GDK_WINDOW_STATE_ICONIFIED; }
bool GtkShellWindow::is_maximized() const { return gtk_window_is_maximized(window_); }
bool GtkShellWindow::is_focused() const { return gtk_window_is_active(window_); }
bool GtkShellWindow::is_always_on_top() const { return stacking_.above().value_or(above_); }
bool GtkShellWindow::is_resizable() const { return gtk_window_get_resizable(window_); }
bool GtkShellWindow::is_fullscreen() const { return gdk_state() & GDK_WINDOW_STATE_FULLSCREEN; }
bool GtkShellWindow::is_decorated() const { return gtk_window_get_decorated(window_) && !client_shadow_; }

void GtkShellWindow::hide() {
  TAVELO_ASSERT_MAIN_THREAD();
  gtk_widget_hide(GTK_WIDGET(window_));
}
// The time stamp of a request in the X server's clock; GDK_CURRENT_TIME lets
// GTK take the latest input event the program received.
guint32 GtkShellWindow::x_time(shell::UserTime when) const {
  if (auto stamp = when.stamp()) return *stamp;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (when.is_now() && gw && GDK_IS_X11_WINDOW(gw)) return gdk_x11_get_server_time(gw);
  return GDK_CURRENT_TIME;
}

void GtkShellWindow::show(shell::UserTime when) {
  TAVELO_ASSERT_MAIN_THREAD();
  // A window manager decides on the focus of a window it maps by the
  // window's user time, which GTK would take from our latest input event.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (guint32 time = x_time(when); time != GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw) &&
                                   !gtk_widget_get_visible(GTK_WIDGET(window_)))
    gdk_x11_window_set_user_time(gw, time);
  gtk_widget_show(GTK_WIDGET(window_));
}
void GtkShellWindow::minimize() { gtk_window_iconify(window_); }
void GtkShellWindow::unminimize() { gtk_window_deiconify(window_); }
void GtkShellWindow::set_focus(shell::UserTime when) {
  TAVELO_ASSERT_MAIN_THREAD();
  gtk_window_present_with_time(window_, x_time(when));
}
void GtkShellWindow::set_always_on_top(bool on) {
  above_ = on;
  gtk_window_set_keep_above(window_, on);
}
void GtkShellWindow::set_always_on_bottom(bool on) {
  if (on) above_ = false;
  gtk_window_set_keep_below(window_, on);
}
void GtkShellWindow::set_fullscreen(bool on) {
  on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
}
void GtkShellWindow::set_resizable(bool on) { gtk_window_set_resizable(window_, on); }
void GtkShellWindow::set_skip_taskbar(bool skip) { gtk_window_set_skip_taskbar_hint(window_, skip); }
// The press the web view saw may have ended while the page's request waited
// its turn: a move started from it then follows the pointer with no button
// down until the next click. The X server knows whether it is still held.
bool GtkShellWindow::press_still_held() const {
  if (press_.button < 1 || press_.button > 5) return false;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask = GdkModifierType(0);
  gdk_window_get_device_position(gdk_screen_get_root_window(gtk_window_get_screen(window_)), pointer, nullptr,
                                 nullptr, &mask);
  return mask & (GDK_BUTTON1_MASK << (press_.button - 1));
}

void GtkShellWindow::start_dragging() {
  TAVELO_ASSERT_MAIN_THREAD();
  if (!press_still_held()) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), press_.root_x,
                             press_.root_y, press_.time);
}
void GtkShellWindow::toggle_maximize() {
  is_maximized() ? gtk_window_unmaximize(window_) : gtk_window_maximize(window_);
}

}  // namespace tavelo::gtk
