#pragma once
#include <optional>
#include <string>

namespace tavelo::os {

// The per-user folder for roaming application data (XDG_DATA_HOME here).
std::optional<std::string> roaming_app_data_dir();
// The user's Documents folder.
std::optional<std::string> documents_dir();
// Resolves links, "." and ".."; nothing when the path does not exist.
std::optional<std::string> canonical_path(const std::string& path);
// The folder-to-name join of this system.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace tavelo::os
