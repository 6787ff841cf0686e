#pragma once
#include "core/result.hpp"
#include "shell/app.hpp"

namespace tavelo::app {

// Runs once when the event loop starts, after the window exists.
Result<void> on_setup(shell::App& app);

}  // namespace tavelo::app
