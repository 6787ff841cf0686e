#include "commands/shortcut.hpp"

#include "commands/accelerator.hpp"
#include "commands/kv.hpp"
#include "core/thread.hpp"

namespace tavelo::commands {

namespace {

// Stands in when the program runs without the facility.
class NoShortcuts final : public shell::ShortcutRegistry {
 public:
  Result<void> register_shortcut(const shell::Shortcut&) override {
    return fail("global shortcuts are not available");
  }
  Result<void> unregister_all() override { return {}; }
};

}  // namespace

Result<nlohmann::json> set_shortcut(shell::ShortcutRegistry& shortcuts,
                                    const std::optional<std::string>& app_data_dir,
                                    const std::string& accel) {
  TAVELO_ASSERT_MAIN_THREAD();
  auto shortcut = parse_accelerator(accel);
  if (!shortcut) return fail(std::string(kInvalidShortcut));

  // Re-registering the shortcut that is already in place must succeed.
  (void)shortcuts.unregister_all();
  auto registered = shortcuts.register_shortcut(*shortcut);
  if (!registered) {
    // Rather the default than no shortcut at all.
    (void)shortcuts.register_shortcut(default_shortcut());
    return fail(std::string(kShortcutInUse) + registered.error());
  }
  if (auto stored = kv_write(app_data_dir, "shortcut", accel); !stored) return std::move(stored).take_error();
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> set_shortcut(shell::App& app, const std::string& accel) {
  auto* shortcuts = app.facility<shell::ShortcutRegistry>();
  NoShortcuts none;
  return set_shortcut(shortcuts ? *shortcuts : none, app.app_data_dir(), accel);
}

}  // namespace tavelo::commands
