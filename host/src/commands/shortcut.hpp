#pragma once
// The command set_shortcut: registers the shortcut the user recorded in the
// page's settings and stores its text for the next start.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/global_shortcut.hpp"

namespace tavelo::commands {

inline constexpr std::string_view kInvalidShortcut = "اختصار مو صالح";
// The facility's own text follows, with nothing after it.
inline constexpr std::string_view kShortcutInUse = "الاختصار مستعمل ببرنامج تاني: ";

// Null once `accel` is registered and stored; else the failure text. A
// refused shortcut leaves the default one registered and the store as it
// was. Main loop only.
Result<nlohmann::json> set_shortcut(shell::ShortcutRegistry& shortcuts,
                                    const std::optional<std::string>& app_data_dir,
                                    const std::string& accel);
Result<nlohmann::json> set_shortcut(shell::App& app, const std::string& accel);

}  // namespace tavelo::commands
