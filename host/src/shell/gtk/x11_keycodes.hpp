#pragma once
// W3C UI Events key `code` names to the X keycodes of the physical keys they
// name. A code names a place on the keyboard, not what the layout prints on
// it, so the map never looks at the keyboard layout: under XKB with the
// evdev keycodes (what every X server on Linux uses), a key's keycode is its
// Linux input scan code plus 8.

#include <string_view>

namespace tavelo::gtk {

// The keycode, or 0 for a name this map does not know.
unsigned x11_keycode(std::string_view code);

}  // namespace tavelo::gtk
