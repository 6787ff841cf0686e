/*
 * Parses accelerator text into a shell shortcut by consuming one '+'-separated modifier at a time
 * and treating the final part as the main key.
 */
#include "commands/accelerator.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tavelo::commands {

namespace {

using namespace std::string_view_literals;

constexpr std::array kNamedKeys = {
    "Backquote"sv, "Backslash"sv, "BracketLeft"sv, "BracketRight"sv, "Comma"sv, "Equal"sv,
    "Minus"sv, "Period"sv, "Quote"sv, "Semicolon"sv, "Slash"sv,
    "Backspace"sv, "CapsLock"sv, "Enter"sv, "Space"sv, "Tab"sv, "Escape"sv, "Delete"sv,
    "Insert"sv, "Home"sv, "End"sv, "PageUp"sv, "PageDown"sv, "PrintScreen"sv, "ScrollLock"sv,
    "Pause"sv,
    "ArrowUp"sv, "ArrowDown"sv, "ArrowLeft"sv, "ArrowRight"sv,
    "NumLock"sv, "Numpad0"sv, "Numpad1"sv, "Numpad2"sv, "Numpad3"sv, "Numpad4"sv, "Numpad5"sv,
    "Numpad6"sv, "Numpad7"sv, "Numpad8"sv, "Numpad9"sv, "NumpadAdd"sv, "NumpadSubtract"sv,
    "NumpadMultiply"sv, "NumpadDivide"sv, "NumpadDecimal"sv, "NumpadEnter"sv, "NumpadEqual"sv,
    "F1"sv, "F2"sv, "F3"sv, "F4"sv, "F5"sv, "F6"sv, "F7"sv, "F8"sv, "F9"sv, "F10"sv, "F11"sv,
    "F12"sv, "F13"sv, "F14"sv, "F15"sv, "F16"sv, "F17"sv, "F18"sv, "F19"sv, "F20"sv, "F21"sv,
    "F22"sv, "F23"sv, "F24"sv,
    "AudioVolumeUp"sv, "AudioVolumeDown"sv, "AudioVolumeMute"sv, "MediaPlayPause"sv,
    "MediaPlay"sv, "MediaPause"sv, "MediaStop"sv, "MediaTrackNext"sv, "MediaTrackPrevious"sv,
};

// In the order the text must hold them.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 3> kModifiers = {{
    {"Ctrl", shell::kModCtrl}, {"Alt", shell::kModAlt}, {"Shift", shell::kModShift}}};

// Single capital letters and digits map to code names: "N" gives "KeyN", "5" gives "Digit5"; a
// lower-case "n" fails.
Result<std::string> main_key(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return "Key" + std::string(name);
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return "Digit" + std::string(name);
  if (std::find(kNamedKeys.begin(), kNamedKeys.end(), name) != kNamedKeys.end()) return std::string(name);
  return fail("unknown key name \"" + std::string(name) + "\"");
}

}  // namespace

Result<shell::Shortcut> parse_accelerator(std::string_view text) {
  shell::Shortcut shortcut;
  // After a modifier matches at index i, the search starts at i + 1: for "Alt+Ctrl+N" Ctrl is no
  // longer searchable, and a repeated modifier fails the same way.
  std::size_t next_modifier = 0;  // modifiers before this one are out of order
  for (;;) {
    std::size_t plus = text.find('+');
    std::string_view part = text.substr(0, plus);
    // The part after the last '+' is the key: "Ctrl+Shift+N" sets Ctrl then Shift and ends with
    // KeyN, "N" alone fails for want of a modifier, and "Ctrl+" fails on the empty key name.
    if (plus == std::string_view::npos) {
      if (shortcut.modifiers == 0) return fail("no modifier before the key");
      auto key = main_key(part);
      if (!key) return std::move(key).take_error();
      shortcut.key = std::move(*key);
      return shortcut;
    }
    auto it = std::find_if(kModifiers.begin() + next_modifier, kModifiers.end(),
                           [&](const auto& m) { return m.first == part; });
    // Any part before a '+' that is no modifier in the remaining order, including a key name as in
    // "N+Ctrl", fails here.
    if (it == kModifiers.end()) return fail("\"" + std::string(part) + "\" is no modifier here");
    shortcut.modifiers |= it->second;
    next_modifier = std::size_t(it - kModifiers.begin()) + 1;
    text.remove_prefix(plus + 1);
  }
}

shell::Shortcut default_shortcut() { return {shell::kModCtrl | shell::kModShift, "KeyN"}; }

// A view of the static list, valid for the program's life.
std::span<const std::string_view> named_keys() { return kNamedKeys; }

}  // namespace tavelo::commands
