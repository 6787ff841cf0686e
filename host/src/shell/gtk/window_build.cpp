#include "shell/gtk/window_build.hpp"

#include <gdk/gdkx.h>

#include <string>

#include "glib/gobject.hpp"

namespace tavelo::gtk {

namespace {

GObjectPtr<GdkPixbuf> icon_pixbuf(const shell::Icon& icon) {
  auto bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pb = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

// What the window manager may offer: the Motif hints' functions. Only the
// ones the record takes away are taken; all allowed leaves GTK's default.
GdkWMFunction withheld_functions(const config::WindowSettings& s) {
  int off = 0;
  if (!s.maximizable) off |= GDK_FUNC_MAXIMIZE;
  if (!s.minimizable) off |= GDK_FUNC_MINIMIZE;
  if (!s.closable) off |= GDK_FUNC_CLOSE;
  return GdkWMFunction(off);
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto off = GdkWMFunction(GPOINTER_TO_INT(data));
  // GDK_FUNC_ALL with other bits set means "all but these".
  gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(GDK_FUNC_ALL | off));
}

// GTK draws a client-side shadow only where the desktop composites and the
// window manager takes the shadow's extents out of the window; short of
// either it draws a solid border and a title-bar strip instead.
bool desktop_takes_client_shadow(GtkWindow* window) {
  GdkScreen* screen = gtk_window_get_screen(window);
  return gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
}

// The theme gives a title bar a minimum height even when it is empty.
GtkWidget* empty_titlebar() {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "* { min-height: 0; padding: 0; margin: 0; border: none; }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return bar;
}

}  // namespace

BuiltWindow build_window(const config::WindowSettings& s, GtkWidget* view, const shell::Icon* icon) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  std::string title(s.title);
  gtk_window_set_title(window, title.c_str());
  // Both sizes are the page's: GTK adds a client-side shadow's extents to
  // the default size and to its child's request, not to geometry hints.
  gtk_window_set_default_size(window, s.size.width, s.size.height);
  gtk_widget_set_size_request(view, s.min_size.width, s.min_size.height);
  if (s.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  bool client_shadow = !s.decorations && s.shadow && !s.transparent && desktop_takes_client_shadow(window);
  if (client_shadow) {
    gtk_window_set_titlebar(window, empty_titlebar());
    gtk_window_set_decorated(window, TRUE);
  } else {
    gtk_window_set_decorated(window, s.decorations);
  }
  if (s.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window)))
      gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }

  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_deletable(window, s.closable);
  if (GdkWMFunction off = withheld_functions(s))
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), GINT_TO_POINTER(int(off)));
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, s.focus);
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
  if (icon) {
    auto pb = icon_pixbuf(*icon);
    gtk_window_set_icon(window, pb.get());
    gtk_window_set_default_icon(pb.get());
  }

  if (s.theme != config::Theme::System)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 s.theme == config::Theme::Dark, nullptr);

  gtk_container_add(GTK_CONTAINER(window), view);
  return {window, client_shadow};
}

}  // namespace tavelo::gtk
