#pragma once
// Freedesktop desktop entries: what the desktop reads to name, picture and
// start a program.

#include <optional>
#include <string>
#include <vector>

namespace tavelo::os {

struct DesktopEntry {
  std::string name;
  std::vector<std::string> exec;  // the program, then its arguments
  std::optional<std::string> icon;
  std::optional<std::string> startup_wm_class;
  bool no_display = false;
};

// The entry's file text, each value escaped so that a reader gets it back
// unchanged; bytes that are not UTF-8 become U+FFFD.
std::string desktop_entry_text(const DesktopEntry& entry);

}  // namespace tavelo::os
