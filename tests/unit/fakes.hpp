#pragma once
// Stand-ins for the shell's backend, for unit tests of the neutral rules.

#include <string>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "commands/files.hpp"
#include "commands/kv_store.hpp"
#include "shell/app.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_scope.hpp"
#include "shell/window.hpp"

namespace tavelo::test {

class FakeWindow final : public shell::Window {
 public:
  std::vector<std::string> calls;
  std::vector<shell::UserTime> times;  // of each show and set_focus
  bool visible = true, minimized = false, maximized = false, focused = true, above = true;
  bool resizable = true, fullscreen = false;

  std::string_view label() const override { return "main"; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  bool is_focused() const override { return focused; }
  bool is_always_on_top() const override { return above; }
  bool is_resizable() const override { return resizable; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_decorated() const override { return false; }
  void hide() override { calls.push_back("hide"); visible = false; }
  using shell::Window::set_focus;
  using shell::Window::show;
  void show(shell::UserTime when) override { calls.push_back("show"); times.push_back(when); visible = true; }
  void minimize() override { calls.push_back("minimize"); minimized = true; }
  void unminimize() override { calls.push_back("unminimize"); minimized = false; }
  void set_focus(shell::UserTime when) override { calls.push_back("set_focus"); times.push_back(when); }
  void set_always_on_top(bool on) override { calls.push_back(on ? "above:1" : "above:0"); above = on; }
  void set_always_on_bottom(bool on) override { calls.push_back(on ? "below:1" : "below:0"); }
  void set_fullscreen(bool on) override { calls.push_back(on ? "fullscreen:1" : "fullscreen:0"); }
  void set_resizable(bool on) override { calls.push_back(on ? "resizable:1" : "resizable:0"); resizable = on; }
  void set_skip_taskbar(bool skip) override { calls.push_back(skip ? "skip:1" : "skip:0"); }
  void start_dragging() override { calls.push_back("drag"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); maximized = !maximized; }
};

// What App::post hands to a main loop: held until the test runs it, on its
// own thread, as that loop would.
class PostedTasks {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // Runs posted tasks in order until `until` holds; false when nothing more
  // was posted for a long while first.
  bool run_until(const std::function<bool()>& until) {
    while (!until()) {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, std::chrono::seconds(30), [this] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

class FakeApp final : public shell::App {
 public:
  FakeWindow window;
  shell::FileScope scope;
  std::vector<std::string> picked;  // what the next open dialog answers
  shell::OpenDialogOptions asked;   // what the last one was asked
  int dialogs_shown = 0;
  int exit_code = -1;

  // Managed state as main registers it.
  FakeApp() {
    states_.emplace_back(typeid(commands::Files), std::make_shared<commands::Files>());
    states_.emplace_back(typeid(commands::KvStore), std::make_shared<commands::KvStore>());
  }
  ~FakeApp() override { states_.clear(); }  // the store's thread posts to `posted`
  PostedTasks posted;

  const config::Config& config() const override { return config::app_config(); }
  shell::Window* get_window(std::string_view label) override {
    return label == "main" ? &window : nullptr;
  }
  shell::FileScope& file_scope() override { return scope; }
  const shell::Icon* default_window_icon() const override { return nullptr; }
  void open_dialog(const shell::OpenDialogOptions& options,
                   std::function<void(std::vector<std::string>)> done) override {
    asked = options;
    ++dialogs_shown;
    done(picked);
  }
  void post(std::function<void()> task) override { posted.post(std::move(task)); }
  void exit(int code) override { exit_code = code; }
  [[noreturn]] void run(shell::EventCallback) override { std::abort(); }
};

}  // namespace tavelo::test
