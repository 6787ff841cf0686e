#include "os/file_browser.hpp"
#include "os/linux/session_bus.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <memory>

#include "core/thread.hpp"
#include "os/error_text.hpp"
#include "shell/gtk/gobject.hpp"

namespace tavelo::os {

namespace {

using gtk::GObjectPtr;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A wedged file manager holds the main loop no longer than this.
constexpr int kShowItemsTimeoutMs = 2000;

// The errno behind a spawn failure; 0 when GLib's code has none.
int spawn_errno(const GError& e) {
  if (e.domain != G_SPAWN_ERROR) return 0;
  switch (e.code) {
    case G_SPAWN_ERROR_FORK: return EAGAIN;  // fork's usual refusal; GLib keeps no errno
    case G_SPAWN_ERROR_READ: return EIO;
    case G_SPAWN_ERROR_CHDIR: return ENOENT;
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_IO: return EIO;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
    default: return 0;
  }
}

void reap(GPid pid, gint /*status*/, gpointer) { g_spawn_close_pid(pid); }

// Starts xdg-open with arg as its one argument, through no shell. Main loop
// only: the loop's child watch reaps it.
Result<void> start_opener(const std::string& arg) {
  TAVELO_ASSERT_MAIN_THREAD();
  // The program would get a shortened argument.
  if (arg.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(arg.c_str()), nullptr};
  GPid pid = 0;
  GError* raw = nullptr;
  // Our own child, reaped whenever it ends and never waited for: an orphan
  // would be left to init, and not every init reaps.
  if (!g_spawn_async(nullptr, argv, nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                     &pid, &raw)) {
    ErrorPtr error(raw);
    int code = error ? spawn_errno(*error) : 0;
    if (code != 0) return fail(os_error_text(code));
    return fail(error ? error->message : os_error_text(EIO));
  }
  g_child_watch_add(pid, reap, nullptr);
  return {};
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  GCharPtr cwd(g_get_current_dir());
  std::string base(cwd.get());
  return base.back() == '/' ? base + path : base + "/" + path;
}

// The folder that holds path: "a/b/" and "a/b" are both in "a".
std::string containing_folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether a file manager on the session bus took the request. No bus, no
// owner of the name, or any error answer means it did not.
bool show_items(const std::string& path) {
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(absolute(path).c_str(), nullptr, &raw));
  if (!uri) {
    ErrorPtr drop(raw);
    return false;
  }
  if (!session_bus_named()) return false;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    ErrorPtr drop(raw);
    return false;
  }
  keep_running_without_bus(bus.get());
  const char* uris[] = {uri.get(), nullptr};
  // NO_AUTO_START: a file manager that is not running is the fallback's
  // case, not something to wait for.
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kShowItemsTimeoutMs, nullptr, &raw));
  if (!reply) {
    ErrorPtr drop(raw);
    return false;
  }
  return true;
}

}  // namespace

Result<void> reveal_in_file_browser(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  if (show_items(path)) return {};
  // No file manager to select it: its folder is the nearest thing.
  return start_opener(absolute(containing_folder(path)));
}

// Always an absolute path: the opener reads "scheme:..." as an address and
// "-..." as an option, and a page-chosen folder may look like either.
Result<void> open_folder(const std::string& path) { return start_opener(absolute(path)); }

Result<void> open_address(const std::string& url) { return start_opener(url); }

}  // namespace tavelo::os
