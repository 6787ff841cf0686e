#include "os/key_events.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tavelo::os {

void send_key_events(std::span<const KeyEvent> events) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  for (const auto& e : events) {
    KeySym sym = e.key == Key::SuperLeft ? XK_Super_L : XK_h;
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code) XTestFakeKeyEvent(d, code, e.down ? True : False, CurrentTime);
  }
  XFlush(d);
  XCloseDisplay(d);
}

}  // namespace tavelo::os
