#pragma once
#include <string>

#include "shell/gtk/compat.hpp"
#include "glib/gobject.hpp"
#include "shell/gtk/wm_stacking.hpp"
#include "shell/window.hpp"

namespace tavelo::gtk {

// A GtkWindow holding one WebKitWebView. Main loop only.
class GtkShellWindow final : public shell::Window {
 public:
  GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view);
  ~GtkShellWindow() override;

  std::string_view label() const override { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_focused() const override;
  bool is_always_on_top() const override;
  bool is_resizable() const override;
  bool is_fullscreen() const override;
  bool is_decorated() const override;

  void hide() override;
  using shell::Window::set_focus;
  using shell::Window::show;
  void show(shell::UserTime when) override;
  void minimize() override;
  void unminimize() override;
  void set_focus(shell::UserTime when) override;
  void set_always_on_top(bool on) override;
  void set_always_on_bottom(bool on) override;
  void set_fullscreen(bool on) override;
  void set_resizable(bool on) override;
  void set_skip_taskbar(bool skip) override;
  void start_dragging() override;
  void toggle_maximize() override;

  // GTK draws the frameless window's shadow as a decoration of its own.
  void set_client_shadow(bool on) { client_shadow_ = on; }

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  bool press_still_held() const;
  GdkWindowState gdk_state() const;
  guint32 x_time(shell::UserTime when) const;

  std::string label_;
  GtkWindow* window_;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_;
  bool above_ = false;  // as last asked, for while the manager does not say
  bool client_shadow_ = false;
  WmStacking stacking_;
  // The last press the web view saw: a move drag must start from it.
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  } press_;
  SignalConnection press_conn_;
};

}  // namespace tavelo::gtk
