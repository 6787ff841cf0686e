#pragma once
// System-wide keyboard shortcuts of the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/thread.hpp"
#include "shell/app.hpp"
#include "shell/user_time.hpp"

namespace tavelo::shell {

// Modifier keys of a shortcut, as bits.
enum ShortcutModifier : std::uint8_t {
  kModCtrl = 1,
  kModAlt = 2,
  kModShift = 4,
  kModSuper = 8,  // the Windows key
};

// A key combination: modifiers and one main key, named by its W3C UI Events
// `code` ("KeyN", "Digit1", "F5", "NumpadAdd").
struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };
struct ShortcutEvent {
  std::uint32_t id;  // the facility's own id of the shortcut that fired
  Shortcut shortcut;
  ShortcutState state;
  UserTime time;  // of the key event
};
using ShortcutHandler = void (*)(App& app, const ShortcutEvent& event);

// What the host asks of the facility. Both calls return once the system has
// done them. Main loop only.
class ShortcutRegistry {
 public:
  virtual ~ShortcutRegistry() = default;
  // Success once the shortcut is registered system-wide; otherwise a text
  // that says why the system refused it.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  // Releases every shortcut registered through this registry.
  virtual Result<void> unregister_all() = 0;
};

// The platform's side. Events reach `deliver` on the main loop: one pressed
// per press of a registered combination (none while it is held down), one
// released when its main key is let go. Never fails to be made: a desktop
// that cannot grab keys refuses each registration instead.
using ShortcutSink = std::function<void(const ShortcutEvent&)>;
std::unique_ptr<ShortcutRegistry> make_shortcut_backend(ShortcutSink deliver);

class GlobalShortcuts final : public Facility, public ShortcutRegistry {
 public:
  explicit GlobalShortcuts(ShortcutHandler handler) : handler_(handler) {}
  std::string_view name() const override { return "global-shortcut"; }
  // Starts without any shortcut.
  Result<void> init(App& app) override {
    backend_ = make_shortcut_backend([this, &app](const ShortcutEvent& event) {
      if (handler_) handler_(app, event);
    });
    return {};
  }
  ShortcutHandler handler() const { return handler_; }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    TAVELO_ASSERT_MAIN_THREAD();
    if (!backend_) return fail("global shortcuts are not set up");
    return backend_->register_shortcut(shortcut);
  }
  Result<void> unregister_all() override {
    TAVELO_ASSERT_MAIN_THREAD();
    if (!backend_) return {};
    return backend_->unregister_all();
  }

 private:
  ShortcutHandler handler_;
  std::unique_ptr<ShortcutRegistry> backend_;
};

}  // namespace tavelo::shell
