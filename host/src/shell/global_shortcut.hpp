#pragma once
// System-wide keyboard shortcuts of the program.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tavelo::shell {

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

}  // namespace tavelo::shell
