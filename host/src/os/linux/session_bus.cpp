#include "os/linux/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace tavelo::os {

bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void keep_running_without_bus(GDBusConnection* bus) {
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
}

}  // namespace tavelo::os
