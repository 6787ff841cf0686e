#include "commands/accelerator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/gtk/x11_keysyms.hpp"

// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xlib.h>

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

// The X backend must have a key for every name the parser lets through.
TEST(Accelerator, EveryAcceptedKeyHasItsOwnX11Keysym) {
  std::vector<std::string> keys;
  for (auto name : commands::named_keys()) keys.emplace_back(name);
  for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string("Digit") + c);
  std::map<unsigned long, std::string> owner;
  for (const auto& key : keys) {
    unsigned long sym = gtk::x11_keysym(key);
    ASSERT_NE(sym, 0ul) << key;
    EXPECT_NE(XKeysymToString(sym), nullptr) << key;
    auto [it, fresh] = owner.emplace(sym, key);
    // Keyboards' play/pause key types AudioPlay, like a play key.
    if (!fresh && !(it->second == "MediaPlayPause" && key == "MediaPlay"))
      ADD_FAILURE() << key << " and " << it->second << " share a keysym";
  }
  EXPECT_STREQ(XKeysymToString(gtk::x11_keysym("KeyN")), "n");
  EXPECT_STREQ(XKeysymToString(gtk::x11_keysym("Digit1")), "1");
  EXPECT_STREQ(XKeysymToString(gtk::x11_keysym("F24")), "F24");
  EXPECT_STREQ(XKeysymToString(gtk::x11_keysym("Numpad7")), "KP_7");
  EXPECT_EQ(gtk::x11_keysym("F25"), 0ul);
  EXPECT_EQ(gtk::x11_keysym("ContextMenu"), 0ul);
}
