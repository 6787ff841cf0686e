#include "shell/main_window.hpp"

#include "core/thread.hpp"

namespace tavelo::shell {

namespace {
// Each step runs whatever the one before did: the window reports no
// failures, and a step that did not take must not hold back the next.
void show_restore_focus(Window& window, UserTime when) {
  window.show(when);
  window.unminimize();
  window.set_focus(when);
}
}  // namespace

Window* get_main_window(App& app) { return app.get_window(app.config().window.label); }

void toggle_main_window(App& app, UserTime when) {
  TAVELO_ASSERT_MAIN_THREAD();
  Window* window = get_main_window(app);
  if (!window) return;
  // A question the window cannot answer comes back as "no". Focus and
  // stacking play no part: a covered window is hidden, not raised.
  if (window->is_visible() && !window->is_minimized())
    window->hide();
  else
    show_restore_focus(*window, when);
}

void show_main_window(App& app, UserTime when) {
  TAVELO_ASSERT_MAIN_THREAD();
  if (Window* window = get_main_window(app)) show_restore_focus(*window, when);
}

}  // namespace tavelo::shell
