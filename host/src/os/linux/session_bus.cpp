#include "os/linux/session_bus.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace tavelo::os {

namespace {

// What refuse_bus_autolaunch found before it changed the environment: -1
// while it has not run.
std::atomic<int> g_named_at_start{-1};

// connect() on it fails at once (ENOTDIR), and nothing can ever be there.
constexpr const char* kNoBusAddress = "unix:path=/dev/null/no-session-bus";

bool named_now() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool session_bus_named() {
  int recorded = g_named_at_start.load();
  return recorded >= 0 ? recorded == 1 : named_now();
}

void refuse_bus_autolaunch() {
  bool named = named_now();
  g_named_at_start.store(named ? 1 : 0);
  if (!named) ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress, 1);
}

void keep_running_without_bus(GDBusConnection* bus) {
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
}

}  // namespace tavelo::os
