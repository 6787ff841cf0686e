#pragma once
#include <string_view>

#include "shell/user_time.hpp"

namespace tavelo::shell {

// A window of the shell, as the host and the page's granted operations see
// it. Operations do not fail; a question that cannot be answered is "no".
// Main loop only.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;

  virtual bool is_visible() const = 0;  // a minimised window counts as visible
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_decorated() const = 0;

  virtual void hide() = 0;
  // `when`: the user's request that the window comes forward, if one
  // stands behind the call.
  void show() { show(UserTime()); }
  virtual void show(UserTime when) = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  void set_focus() { set_focus(UserTime()); }
  virtual void set_focus(UserTime when) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_always_on_bottom(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_resizable(bool on) = 0;
  virtual void set_skip_taskbar(bool skip) = 0;
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
};

}  // namespace tavelo::shell
