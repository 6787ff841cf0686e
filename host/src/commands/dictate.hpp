#pragma once

namespace tavelo::commands {
// Presses the system's voice-typing combination (Super+H); cannot fail.
void win_dictate();
}
