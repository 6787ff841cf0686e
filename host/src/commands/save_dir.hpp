#pragma once
// The save folder: where fs_open creates files and what fs_show opens.

#include <optional>
#include <string>

#include "core/result.hpp"

namespace tavelo::commands {

// dir itself when present and not blank (untrimmed, unnormalised), else
// Documents/Tavelo/Files; made sure to exist, parents included. Fails with
// "unknown path" when there is no Documents folder, else the system's text.
Result<std::string> save_dir(const std::optional<std::string>& dir);

// The same with the Documents folder given; nothing means there is none.
Result<std::string> save_dir(const std::optional<std::string>& dir,
                             const std::optional<std::string>& documents);

}  // namespace tavelo::commands
