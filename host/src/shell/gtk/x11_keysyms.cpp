/*
 * Turns a key code name into an X keysym in stages: letters, digits, numpad digits and function
 * keys are computed from their contiguous keysym ranges, and the remaining names are looked up in
 * a fixed table. Letters map to the lowercase keysym, and unknown names yield NoSymbol.
 */
#include "shell/gtk/x11_keysyms.hpp"

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <charconv>
#include <utility>

namespace tavelo::gtk {

namespace {

using namespace std::string_view_literals;

constexpr std::pair<std::string_view, unsigned long> kNamed[] = {
    {"Backquote"sv, XK_grave},
    {"Backslash"sv, XK_backslash},
    {"BracketLeft"sv, XK_bracketleft},
    {"BracketRight"sv, XK_bracketright},
    {"Comma"sv, XK_comma},
    {"Equal"sv, XK_equal},
    {"Minus"sv, XK_minus},
    {"Period"sv, XK_period},
    {"Quote"sv, XK_apostrophe},
    {"Semicolon"sv, XK_semicolon},
    {"Slash"sv, XK_slash},
    {"Backspace"sv, XK_BackSpace},
    {"CapsLock"sv, XK_Caps_Lock},
    {"Enter"sv, XK_Return},
    {"Space"sv, XK_space},
    {"Tab"sv, XK_Tab},
    {"Escape"sv, XK_Escape},
    {"Delete"sv, XK_Delete},
    {"Insert"sv, XK_Insert},
    {"Home"sv, XK_Home},
    {"End"sv, XK_End},
    {"PageUp"sv, XK_Prior},
    {"PageDown"sv, XK_Next},
    {"PrintScreen"sv, XK_Print},
    {"ScrollLock"sv, XK_Scroll_Lock},
    {"Pause"sv, XK_Pause},
    {"ArrowUp"sv, XK_Up},
    {"ArrowDown"sv, XK_Down},
    {"ArrowLeft"sv, XK_Left},
    {"ArrowRight"sv, XK_Right},
    {"NumLock"sv, XK_Num_Lock},
    {"NumpadAdd"sv, XK_KP_Add},
    {"NumpadSubtract"sv, XK_KP_Subtract},
    {"NumpadMultiply"sv, XK_KP_Multiply},
    {"NumpadDivide"sv, XK_KP_Divide},
    {"NumpadDecimal"sv, XK_KP_Decimal},
    {"NumpadEnter"sv, XK_KP_Enter},
    {"NumpadEqual"sv, XK_KP_Equal},
    {"AudioVolumeUp"sv, XF86XK_AudioRaiseVolume},
    {"AudioVolumeDown"sv, XF86XK_AudioLowerVolume},
    {"AudioVolumeMute"sv, XF86XK_AudioMute},
    // The play/pause key of keyboards types AudioPlay under X.
    {"MediaPlayPause"sv, XF86XK_AudioPlay},
    {"MediaPlay"sv, XF86XK_AudioPlay},
    {"MediaPause"sv, XF86XK_AudioPause},
    {"MediaStop"sv, XF86XK_AudioStop},
    {"MediaTrackNext"sv, XF86XK_AudioNext},
    {"MediaTrackPrevious"sv, XF86XK_AudioPrev},
};

// The number after `prefix` when it lies in [lo, hi], written without
// leading zeros; else -1.
int numbered(std::string_view code, std::string_view prefix, int lo, int hi) {
  // Leading zeros are rejected so that "Digit05" or "F01" does not match; "F0" and "F25" fall
  // outside the ranges and return -1.
  if (!code.starts_with(prefix)) return -1;
  code.remove_prefix(prefix.size());
  if (code.empty() || (code.size() > 1 && code[0] == '0')) return -1;
  int n = -1;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
  // end must reach the string's end, so trailing text such as "F1x" is rejected, and a negative
  // number falls below lo.
  if (ec != std::errc() || end != code.data() + code.size() || n < lo || n > hi) return -1;
  return n;
}

}  // namespace

unsigned long x11_keysym(std::string_view code) {
  // "KeyA" to "KeyZ" map onto the contiguous lowercase letter keysyms; for example, "KeyC" gives
  // XK_a + 2.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + static_cast<unsigned long>(code[3] - 'A');
  if (int n = numbered(code, "Digit", 0, 9); n >= 0) return XK_0 + static_cast<unsigned long>(n);
  if (int n = numbered(code, "Numpad", 0, 9); n >= 0) return XK_KP_0 + static_cast<unsigned long>(n);
  // F1 maps to XK_F1, so the offset is n - 1; "F12" gives XK_F1 + 11.
  if (int n = numbered(code, "F", 1, 24); n >= 0) return XK_F1 + static_cast<unsigned long>(n - 1);
  // "NumpadAdd" starts with Numpad, but numbered rejects it, so it falls through to this table.
  for (const auto& [name, sym] : kNamed)
    if (name == code) return sym;
  return NoSymbol;
}

}  // namespace tavelo::gtk
