#pragma once
#include <span>

namespace tavelo::os {

enum class Key { SuperLeft, H };
struct KeyEvent {
  Key key;
  bool down;
};

// Synthesises the events in order, as if typed; failures are dropped.
void send_key_events(std::span<const KeyEvent> events);

}  // namespace tavelo::os
