#pragma once
// The session bus as the host's services use it.

#include <gio/gio.h>

namespace tavelo::os {

// Whether a session bus is named (by address or at $XDG_RUNTIME_DIR/bus).
// Left alone, GLib would try to launch a bus of its own when there is none.
bool session_bus_named();

// Called on the shared session connection once it is made: a bus that goes
// away must not take the program with it.
void keep_running_without_bus(GDBusConnection* bus);

}  // namespace tavelo::os
