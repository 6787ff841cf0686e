#pragma once
// The command set_shortcut: registers the shortcut the user recorded in the
// page's settings and stores its text for the next start.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "commands/answer.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/global_shortcut.hpp"

namespace tavelo::commands {

inline constexpr std::string_view kInvalidShortcut = "اختصار مو صالح";
// The facility's own text follows, with nothing after it.
inline constexpr std::string_view kShortcutInUse = "الاختصار مستعمل ببرنامج تاني: ";

// Registers `accel` in place of the program's shortcuts; a refused one
// leaves the default registered and gives the failure text.
Result<void> put_shortcut_in_place(shell::ShortcutRegistry& shortcuts, const std::string& accel);

// Null once `accel` is registered and stored; else the failure text. A
// refused shortcut leaves the default one registered and the store as it
// was. Main loop only.
Result<nlohmann::json> set_shortcut(shell::ShortcutRegistry& shortcuts,
                                    const std::optional<std::string>& app_data_dir,
                                    const std::string& accel);
// The command: as above, with the store's thread doing the storing, in the
// order of the store's other calls. Main loop only; `done` runs on it.
void set_shortcut(shell::App& app, std::string accel, Answered done);

}  // namespace tavelo::commands
