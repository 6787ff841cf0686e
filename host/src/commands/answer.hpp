#pragma once
// How a command that answers later hands its result back.

#include <nlohmann/json.hpp>

#include <functional>

#include "core/result.hpp"

namespace tavelo::commands {

// Called once, on the main loop, with the command's value or failure text.
using Answered = std::function<void(Result<nlohmann::json>)>;

}  // namespace tavelo::commands
