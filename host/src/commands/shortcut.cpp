#include "commands/shortcut.hpp"

#include "commands/accelerator.hpp"
#include "commands/kv.hpp"
#include "commands/kv_store.hpp"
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

Result<void> put_shortcut_in_place(shell::ShortcutRegistry& shortcuts, const std::string& accel) {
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
  return {};
}

Result<nlohmann::json> set_shortcut(shell::ShortcutRegistry& shortcuts,
                                    const std::optional<std::string>& app_data_dir,
                                    const std::string& accel) {
  if (auto placed = put_shortcut_in_place(shortcuts, accel); !placed) return std::move(placed).take_error();
  if (auto stored = kv_write(app_data_dir, "shortcut", accel); !stored) return std::move(stored).take_error();
  return nlohmann::json(nullptr);
}

void set_shortcut(shell::App& app, std::string accel, Answered done) {
  TAVELO_ASSERT_MAIN_THREAD();
  // Registered in the store's order: after the start's read of the saved
  // shortcut has put that one in place, and stored only once registered.
  app.state<KvStore>().write_decided(
      app, "shortcut",
      [&app, accel]() -> Result<std::string> {
        auto* shortcuts = app.facility<shell::ShortcutRegistry>();
        NoShortcuts none;
        if (auto placed = put_shortcut_in_place(shortcuts ? *shortcuts : none, accel); !placed)
          return std::move(placed).take_error();
        return accel;
      },
      [done = std::move(done)](Result<void> stored) {
        if (!stored) return done(std::move(stored).take_error());
        done(nlohmann::json(nullptr));
      });
}

}  // namespace tavelo::commands
