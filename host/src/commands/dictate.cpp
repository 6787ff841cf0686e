#include "commands/dictate.hpp"

#include "os/key_events.hpp"

namespace tavelo::commands {

void win_dictate() {
  using os::Key;
  // Down, down, up, up; no pause between them.
  constexpr os::KeyEvent kEvents[] = {
      {Key::SuperLeft, true}, {Key::H, true}, {Key::H, false}, {Key::SuperLeft, false}};
  os::send_key_events(kEvents);
}

}  // namespace tavelo::commands
