#pragma once
#include <nlohmann/json.hpp>

#include <string>

#include "shell/app.hpp"

namespace tavelo::commands {

// Raises a system notification with the texts as given; with `focus`, also
// brings the window "main" forward. Nothing it meets is a failure: null.
nlohmann::json notify(shell::App& app, const std::string& title, const std::string& body, bool focus);

}  // namespace tavelo::commands
