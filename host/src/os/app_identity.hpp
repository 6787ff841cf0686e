#pragma once
// How the desktop knows the program: the name and picture it shows beside the
// program's notifications, and starting the program at login.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tavelo::os {

struct AppIdentity {
  std::string identifier;  // also the program's window class
  std::string display_name;
  std::optional<std::string> icon_path;  // nothing: the desktop's default picture
};

// Records the identity for this user under its identifier, replacing what was
// there. This program's own executable is what the record starts.
Result<void> register_app_identity(const AppIdentity& identity);

// Has the desktop start this program at the user's login, with `args`, under
// the entry `identifier` named `display_name`. Switches a disabled entry back on.
Result<void> enable_start_at_login(const std::string& identifier, const std::string& display_name,
                                   const std::vector<std::string>& args);

}  // namespace tavelo::os
