#pragma once
#include "core/result.hpp"
#include "shell/app.hpp"

namespace tavelo::app {

// Runs once when the event loop starts, after the window exists.
Result<void> on_setup(shell::App& app);

// The steps of the hook that other parts of the host own, so that a test can
// stand in for them.
struct SetupSteps {
  void (*register_shortcut)(shell::App& app);
  Result<void> (*build_tray)(shell::App& app);
};
Result<void> run_setup(shell::App& app, const SetupSteps& steps);

}  // namespace tavelo::app
