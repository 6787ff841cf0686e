#pragma once
// The session bus as the host's services use it.

#include <gio/gio.h>

namespace tavelo::os {

// Whether a session bus is named (by address or at $XDG_RUNTIME_DIR/bus),
// as it was before refuse_bus_autolaunch. Left alone, GLib would try to
// launch a bus of its own when there is none.
bool session_bus_named();

// Workaround, for a desktop with no session bus configured: GLib (through
// GTK's portal probe while the web view is built) and libdbus (through the
// accessibility bridge, in this process and the engine's) would each launch
// a bus of their own with dbus-launch, which outlives the program. This
// points them, and every process the program starts, at an address where no
// bus can be, so that connecting fails at once. Call once, before GTK starts
// and before any other thread runs. It can go once neither library launches
// a bus by itself.
void refuse_bus_autolaunch();

// Called on the shared session connection once it is made: a bus that goes
// away must not take the program with it.
void keep_running_without_bus(GDBusConnection* bus);

}  // namespace tavelo::os
