#pragma once
// The four facilities the host registers. Each is a small front over an OS
// service; the host's rules about when to use them live in app/ and commands/.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tavelo::shell {

class StartAtLogin final : public Facility {
 public:
  explicit StartAtLogin(std::vector<std::string> launch_args) : args_(std::move(launch_args)) {}
  std::string_view name() const override { return "autostart"; }
  Result<void> init(App&) override { return {}; }
  const std::vector<std::string>& launch_args() const { return args_; }

 private:
  std::vector<std::string> args_;
};

enum class ShortcutState { Pressed, Released };
struct ShortcutEvent {
  std::string accelerator;
  ShortcutState state;
};
using ShortcutHandler = void (*)(App& app, const ShortcutEvent& event);

class GlobalShortcuts final : public Facility {
 public:
  explicit GlobalShortcuts(ShortcutHandler handler) : handler_(handler) {}
  std::string_view name() const override { return "global-shortcut"; }
  Result<void> init(App&) override { return {}; }
  ShortcutHandler handler() const { return handler_; }

 private:
  ShortcutHandler handler_;
};

class Notifications final : public Facility {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> init(App&) override { return {}; }
};

class Dialogs final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> init(App&) override { return {}; }
};

}  // namespace tavelo::shell
