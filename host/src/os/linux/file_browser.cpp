#include "os/file_browser.hpp"
#include "os/linux/session_bus.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#include "core/thread.hpp"
#include "os/error_text.hpp"
#include "glib/gobject.hpp"

namespace tavelo::os {

namespace {

using glib::GObjectPtr;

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

// A file manager that has not answered in this long is taken as not there.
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

// One request to the file manager on the session bus, bounded as a whole
// (connecting included): no bus, no owner of the name, any error answer or
// no answer in time means it was not taken, and the folder is opened
// instead. Whichever comes first settles it; the rest find it settled.
class Reveal {
 public:
  static void start(const std::string& path, std::function<void(Result<void>)> done) {
    auto self = std::shared_ptr<Reveal>(new Reveal(path, std::move(done)));
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(self->path_.c_str(), nullptr, &raw));
    ErrorPtr drop(raw);
    if (!uri || !session_bus_named()) return self->settle(false);
    self->uri_ = uri.get();
    self->timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kShowItemsTimeoutMs, &Reveal::on_timeout,
                                      new std::shared_ptr<Reveal>(self), &Reveal::release);
    g_bus_get(G_BUS_TYPE_SESSION, self->cancel_.get(), &Reveal::on_bus, new std::shared_ptr<Reveal>(self));
  }

 private:
  Reveal(const std::string& path, std::function<void(Result<void>)> done)
      : path_(absolute(path)), done_(std::move(done)), cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

  static void release(gpointer data) { delete static_cast<std::shared_ptr<Reveal>*>(data); }
  static std::shared_ptr<Reveal> take(gpointer data) {
    std::unique_ptr<std::shared_ptr<Reveal>> holder(static_cast<std::shared_ptr<Reveal>*>(data));
    return *holder;
  }

  static gboolean on_timeout(gpointer data) {
    auto& self = *static_cast<std::shared_ptr<Reveal>*>(data);
    self->timer_ = 0;
    self->settle(false);
    return G_SOURCE_REMOVE;
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* raw = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &raw));
    ErrorPtr drop(raw);
    if (self->settled_) return;
    if (!bus) return self->settle(false);
    keep_running_without_bus(bus.get());
    const char* uris[] = {self->uri_.c_str(), nullptr};
    // NO_AUTO_START: a file manager that is not running is the fallback's
    // case, not something to wait for.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kShowItemsTimeoutMs, self->cancel_.get(),
                           &Reveal::on_reply, new std::shared_ptr<Reveal>(self));
  }

  static void on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
    ErrorPtr drop(raw);
    self->settle(reply != nullptr);
  }

  void settle(bool shown) {
    TAVELO_ASSERT_MAIN_THREAD();
    if (settled_) return;
    settled_ = true;
    if (timer_) g_source_remove(std::exchange(timer_, 0));
    g_cancellable_cancel(cancel_.get());
    // No file manager to select it: its folder is the nearest thing.
    auto done = std::move(done_);
    done(shown ? Result<void>() : start_opener(containing_folder(path_)));
  }

  std::string path_, uri_;
  std::function<void(Result<void>)> done_;
  GObjectPtr<GCancellable> cancel_;
  guint timer_ = 0;
  bool settled_ = false;
};

}  // namespace

void reveal_in_file_browser(const std::string& path, std::function<void(Result<void>)> done) {
  TAVELO_ASSERT_MAIN_THREAD();
  if (path.find('\0') != std::string::npos) return done(fail(os_error_text(EINVAL)));
  Reveal::start(path, std::move(done));
}

// Always an absolute path: the opener reads "scheme:..." as an address and
// "-..." as an option, and a page-chosen folder may look like either.
Result<void> open_folder(const std::string& path) { return start_opener(absolute(path)); }

Result<void> open_address(const std::string& url) { return start_opener(url); }

}  // namespace tavelo::os
