#pragma once
// Accelerator texts, as the page's settings write them: the held modifiers
// among "Ctrl", "Alt" and "Shift", in that order and at least one, then the
// main key, all joined by "+" without blanks ("Ctrl+Shift+N"). The main key
// is "A"-"Z", "0"-"9" or one of the W3C UI Events `code` names the host
// accepts ("F5", "NumpadAdd", "BracketLeft", ...).

#include <span>
#include <string_view>

#include "core/result.hpp"
#include "shell/global_shortcut.hpp"

namespace tavelo::commands {

// The shortcut the text names. Nothing else parses: no other spelling or
// order of the modifiers, no blanks, no key name outside the list. The
// failure's text is for logs, never for the user.
Result<shell::Shortcut> parse_accelerator(std::string_view text);

// Ctrl+Shift+N, the shortcut in use until the user records another.
shell::Shortcut default_shortcut();

// The main-key names a text may end in besides letters and digits.
std::span<const std::string_view> named_keys();

}  // namespace tavelo::commands
