#include "commands/accelerator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/gtk/x11_keycodes.hpp"

using namespace tavelo;
using commands::parse_accelerator;

namespace {
constexpr std::uint8_t C = shell::kModCtrl, A = shell::kModAlt, S = shell::kModShift;
}

TEST(Accelerator, TextsThePageWritesParse) {
  struct Case {
    const char* text;
    std::uint8_t mods;
    const char* key;
  } cases[] = {
      {"Ctrl+Shift+N", C | S, "KeyN"},
      {"Ctrl+Alt+Shift+A", C | A | S, "KeyA"},
      {"Alt+Z", A, "KeyZ"},
      {"Shift+F5", S, "F5"},  // Shift alone is enough
      {"Ctrl+0", C, "Digit0"},
      {"Alt+Shift+9", A | S, "Digit9"},
      {"Ctrl+F1", C, "F1"},
      {"Ctrl+F24", C, "F24"},
      {"Ctrl+Alt+Numpad0", C | A, "Numpad0"},
      {"Ctrl+NumpadEqual", C, "NumpadEqual"},
      {"Ctrl+Shift+BracketLeft", C | S, "BracketLeft"},
      {"Alt+Space", A, "Space"},
      {"Ctrl+CapsLock", C, "CapsLock"},
      {"Ctrl+NumLock", C, "NumLock"},
      {"Ctrl+ArrowRight", C, "ArrowRight"},
      {"Ctrl+Alt+MediaTrackPrevious", C | A, "MediaTrackPrevious"},
  };
  for (const auto& c : cases) {
    auto s = parse_accelerator(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->modifiers, c.mods) << c.text;
    EXPECT_EQ(s->key, c.key) << c.text;
  }
}

TEST(Accelerator, EveryListedKeyNameParsesAfterAModifier) {
  for (auto name : commands::named_keys()) {
    std::string text = "Ctrl+" + std::string(name);
    auto s = parse_accelerator(text);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(s->key, name);
  }
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_TRUE(parse_accelerator(std::string("Alt+") + c)) << c;
  for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(parse_accelerator(std::string("Alt+") + c)) << c;
}

TEST(Accelerator, AnythingElseDoesNotParse) {
  const char* bad[] = {
      "", "N", "Ctrl", "Ctrl+", "+N", "Ctrl++", "Ctrl+Shift", "Shift+Ctrl",
      // order, repeats, spelling and case of the modifiers
      "Shift+Ctrl+N", "Alt+Ctrl+N", "Ctrl+Ctrl+N", "Ctrl+Shift+Shift+N", "ctrl+shift+n",
      "CTRL+N", "Control+N", "Super+N", "Meta+N", "Win+N", "Cmd+N", "Ctrl+Super+N",
      // the main key
      "Ctrl+n", "Ctrl+Shift+N+M", "Ctrl+KeyN", "Ctrl+Digit1", "Ctrl+f1", "Ctrl+F0", "Ctrl+F01",
      "Ctrl+F25", "Ctrl+IntlBackslash", "Ctrl+IntlRo", "Ctrl+ContextMenu", "Ctrl+NumpadComma",
      "Ctrl+arrowup", "Ctrl+Numpad10", "Ctrl+ShiftLeft", "Ctrl+é", "Ctrl+٣", "Ctrl+10",
      // blanks anywhere
      " Ctrl+N", "Ctrl+N ", "Ctrl +N", "Ctrl+ N", "Ctrl+\tN", "Ctrl+\u00a0N"};
  for (const char* text : bad) EXPECT_FALSE(parse_accelerator(text)) << '"' << text << '"';
  EXPECT_FALSE(parse_accelerator(std::string_view("Ctrl+N\0", 7)));
}

TEST(Accelerator, DefaultIsCtrlShiftN) {
  auto parsed = parse_accelerator("Ctrl+Shift+N");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(commands::default_shortcut(), *parsed);
}

// The X backend must have a key of its own for every name the parser lets
// through.
TEST(Accelerator, EveryAcceptedKeyHasItsOwnX11Keycode) {
  std::vector<std::string> keys;
  for (auto name : commands::named_keys()) keys.emplace_back(name);
  for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string("Digit") + c);
  std::map<unsigned, std::string> owner;
  for (const auto& key : keys) {
    unsigned code = gtk::x11_keycode(key);
    // X keycodes run from 8 to 255.
    EXPECT_GE(code, 8u) << key;
    EXPECT_LE(code, 255u) << key;
    auto [it, fresh] = owner.emplace(code, key);
    if (!fresh) ADD_FAILURE() << key << " and " << it->second << " share keycode " << code;
  }
  for (auto unknown : {"F25", "ContextMenu", "IntlBackslash", "NumpadComma", "keyn", "N", ""})
    EXPECT_EQ(gtk::x11_keycode(unknown), 0u) << unknown;
}

// The physical key, as the X server numbers it under evdev (the XKB key name
// in the comment), whatever the layout prints on it.
TEST(Accelerator, CodesNameThePhysicalKey) {
  const std::pair<const char*, unsigned> cases[] = {
      {"KeyN", 57},            // AB06
      {"KeyQ", 24},            // AD01: A on a French keyboard
      {"KeyA", 38},            // AC01
      {"KeyZ", 52},            // AB01: Y on a German keyboard
      {"KeyM", 58},            // AB07
      {"Digit1", 10},          // AE01
      {"Digit0", 19},          // AE10
      {"Backquote", 49},       // TLDE
      {"Backslash", 51},       // BKSL
      {"Quote", 48},           // AC11
      {"Enter", 36},           // RTRN
      {"Space", 65},           // SPCE
      {"Escape", 9},           // ESC
      {"F1", 67},              // FK01
      {"F10", 76},             // FK10
      {"F11", 95},             // FK11
      {"F12", 96},             // FK12
      {"F13", 191},            // FK13
      {"F24", 202},            // FK24
      {"Numpad0", 90},         // KP0
      {"Numpad7", 79},         // KP7
      {"NumpadDecimal", 91},   // KPDL, not the keypad comma of Brazilian keyboards (129)
      {"NumpadEnter", 104},    // KPEN
      {"NumpadDivide", 106},   // KPDV
      {"NumpadMultiply", 63},  // KPMU
      {"NumpadEqual", 125},    // KPEQ
      {"PrintScreen", 107},    // PRSC
      {"Pause", 127},          // PAUS
      {"Insert", 118},         // INS
      {"Delete", 119},         // DELE
      {"Home", 110},           // HOME
      {"ArrowUp", 111},        // UP
      {"ArrowLeft", 113},      // LEFT
      {"AudioVolumeMute", 121},
      {"AudioVolumeUp", 123},
      {"MediaPlayPause", 172},
      {"MediaPlay", 208},
      {"MediaPause", 209},
      {"MediaStop", 174},
      {"MediaTrackNext", 171},
      {"MediaTrackPrevious", 173},
  };
  for (const auto& [code, keycode] : cases) EXPECT_EQ(gtk::x11_keycode(code), keycode) << code;
}
