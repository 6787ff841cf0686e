#pragma once
// The user's file browser and default browser. Each call starts a program of
// the desktop, or asks one, and nothing waits for it on the main loop.

#include <functional>
#include <string>

#include "core/result.hpp"

namespace tavelo::os {

// Shows the file or folder at path, selected, in its folder: through the
// desktop's file manager when it takes the request within a short bound,
// else by opening the folder. `done` gets success, or the system's error
// text when no program could be started. Main loop only; `done` runs on it,
// at once or later.
void reveal_in_file_browser(const std::string& path, std::function<void(Result<void>)> done);

// Opens the folder in the file browser; the system's error text when the
// opener cannot be started.
Result<void> open_folder(const std::string& path);

// Opens the address in the default web browser; the system's error text
// when the opener cannot be started.
Result<void> open_address(const std::string& url);

}  // namespace tavelo::os
