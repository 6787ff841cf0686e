#pragma once
// The user's file browser and default browser. Each call starts a program of
// the desktop and returns as soon as it has started; nothing waits for it.

#include <string>

#include "core/result.hpp"

namespace tavelo::os {

// Shows the file or folder at path, selected, in its folder. Fails with the
// system's error text when no program could be started.
Result<void> reveal_in_file_browser(const std::string& path);

// Opens the folder in the file browser; the system's error text when the
// opener cannot be started.
Result<void> open_folder(const std::string& path);

// Opens the address in the default web browser; the system's error text
// when the opener cannot be started.
Result<void> open_address(const std::string& url);

}  // namespace tavelo::os
