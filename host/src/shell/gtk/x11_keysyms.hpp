#pragma once
// W3C UI Events key `code` names to X keysyms. Letters and digits go by the
// symbol they type on the current layout, as Windows virtual-key codes do.

#include <string_view>

namespace tavelo::gtk {

// The keysym, or 0 (NoSymbol) for a name without one.
unsigned long x11_keysym(std::string_view code);

}  // namespace tavelo::gtk
