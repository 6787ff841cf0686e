#pragma once
#include "core/result.hpp"
#include "shell/app.hpp"

namespace tavelo::app {

// Creates the tray icon and its menu, once, as the last step of the setup hook.
Result<void> build_tray(shell::App& app);

}  // namespace tavelo::app
