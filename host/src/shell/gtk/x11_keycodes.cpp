/*
 * Maps a key code name to its X keycode by scanning a fixed table of Linux input scan codes and
 * adding 8 to the match. Names absent from the table give 0, which is not a valid X keycode.
 */
#include "shell/gtk/x11_keycodes.hpp"

#include <utility>

namespace tavelo::gtk {

namespace {

using namespace std::string_view_literals;

// The Linux input scan codes (KEY_* of linux/input-event-codes.h) of the
// keys the accelerators may name.
constexpr std::pair<std::string_view, unsigned> kScanCodes[] = {
    {"Escape"sv, 1},        {"Digit1"sv, 2},        {"Digit2"sv, 3},         {"Digit3"sv, 4},
    {"Digit4"sv, 5},        {"Digit5"sv, 6},        {"Digit6"sv, 7},         {"Digit7"sv, 8},
    {"Digit8"sv, 9},        {"Digit9"sv, 10},       {"Digit0"sv, 11},        {"Minus"sv, 12},
    {"Equal"sv, 13},        {"Backspace"sv, 14},    {"Tab"sv, 15},           {"KeyQ"sv, 16},
    {"KeyW"sv, 17},         {"KeyE"sv, 18},         {"KeyR"sv, 19},          {"KeyT"sv, 20},
    {"KeyY"sv, 21},         {"KeyU"sv, 22},         {"KeyI"sv, 23},          {"KeyO"sv, 24},
    {"KeyP"sv, 25},         {"BracketLeft"sv, 26},  {"BracketRight"sv, 27},  {"Enter"sv, 28},
    {"KeyA"sv, 30},         {"KeyS"sv, 31},         {"KeyD"sv, 32},          {"KeyF"sv, 33},
    {"KeyG"sv, 34},         {"KeyH"sv, 35},         {"KeyJ"sv, 36},          {"KeyK"sv, 37},
    {"KeyL"sv, 38},         {"Semicolon"sv, 39},    {"Quote"sv, 40},         {"Backquote"sv, 41},
    {"Backslash"sv, 43},    {"KeyZ"sv, 44},         {"KeyX"sv, 45},          {"KeyC"sv, 46},
    {"KeyV"sv, 47},         {"KeyB"sv, 48},         {"KeyN"sv, 49},          {"KeyM"sv, 50},
    {"Comma"sv, 51},        {"Period"sv, 52},       {"Slash"sv, 53},         {"NumpadMultiply"sv, 55},
    {"Space"sv, 57},        {"CapsLock"sv, 58},     {"F1"sv, 59},            {"F2"sv, 60},
    {"F3"sv, 61},           {"F4"sv, 62},           {"F5"sv, 63},            {"F6"sv, 64},
    {"F7"sv, 65},           {"F8"sv, 66},           {"F9"sv, 67},            {"F10"sv, 68},
    {"NumLock"sv, 69},      {"ScrollLock"sv, 70},   {"Numpad7"sv, 71},       {"Numpad8"sv, 72},
    {"Numpad9"sv, 73},      {"NumpadSubtract"sv, 74}, {"Numpad4"sv, 75},     {"Numpad5"sv, 76},
    {"Numpad6"sv, 77},      {"NumpadAdd"sv, 78},    {"Numpad1"sv, 79},       {"Numpad2"sv, 80},
    {"Numpad3"sv, 81},      {"Numpad0"sv, 82},      {"NumpadDecimal"sv, 83}, {"F11"sv, 87},
    {"F12"sv, 88},          {"NumpadEnter"sv, 96},  {"NumpadDivide"sv, 98},  {"PrintScreen"sv, 99},
    {"Home"sv, 102},        {"ArrowUp"sv, 103},     {"PageUp"sv, 104},       {"ArrowLeft"sv, 105},
    {"ArrowRight"sv, 106},  {"End"sv, 107},         {"ArrowDown"sv, 108},    {"PageDown"sv, 109},
    {"Insert"sv, 110},      {"Delete"sv, 111},      {"AudioVolumeMute"sv, 113}, {"AudioVolumeDown"sv, 114},
    {"AudioVolumeUp"sv, 115}, {"NumpadEqual"sv, 117}, {"Pause"sv, 119},      {"MediaTrackNext"sv, 163},
    {"MediaPlayPause"sv, 164}, {"MediaTrackPrevious"sv, 165}, {"MediaStop"sv, 166}, {"F13"sv, 183},
    {"F14"sv, 184},         {"F15"sv, 185},         {"F16"sv, 186},          {"F17"sv, 187},
    {"F18"sv, 188},         {"F19"sv, 189},         {"F20"sv, 190},          {"F21"sv, 191},
    {"F22"sv, 192},         {"F23"sv, 193},         {"F24"sv, 194},          {"MediaPlay"sv, 200},
    {"MediaPause"sv, 201},
};

// X numbers keys from 8: the evdev keycodes file of XKB adds 8 to each code.
constexpr unsigned kXOffset = 8;

}  // namespace

// For example, "KeyA" matches scan code 30 and returns 38, and "Escape" returns 1 + 8 = 9.
// Modifier-only keys have no entry, so a name such as "ControlLeft" returns 0.
unsigned x11_keycode(std::string_view code) {
  // The comparison is exact and case-sensitive, so "keya" or "KeyA " finds nothing; the scan
  // returns on the first match.
  for (const auto& [name, scan] : kScanCodes)
    if (name == code) return scan + kXOffset;
  // Every table entry is at least 1, so a returned 0 can only mean the name was not found.
  return 0;
}

}  // namespace tavelo::gtk
