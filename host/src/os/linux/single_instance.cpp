/*
 * Keeps one running instance per folder through an exclusive flock on a lock file in that folder
 * and a Unix socket beside it. claim creates the folder, takes the lock without waiting, removes
 * any leftover socket and binds a listener; the LinuxPrimary it returns holds both descriptors,
 * and serve hooks the listener into the GLib main loop. Each accepted peer gets a read source and
 * a timeout source, and whichever finishes first drops it. A later start calls
 * ask_primary_to_show, which sends the request and waits for the answer, retrying until the lock
 * is free or the deadline passes.
 */
#include "os/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "core/thread.hpp"
#include "core/unique_fd.hpp"
#include "os/error_text.hpp"
#include "os/file_ops.hpp"

namespace tavelo::os {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";
constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "ok\n";
// A peer that connects and says nothing is let go after this.
constexpr guint kPeerTimeoutMs = 2000;

// The socket's address through the folder's descriptor: as short as a
// socket address must be, however long the folder's path.
sockaddr_un socket_address(int dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Going through /proc/self/fd keeps sun_path short: descriptor 5 gives
  // "/proc/self/fd/5/instance.sock", however long the folder's real path is.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir, kSocketName);
  return addr;
}

UniqueFd open_folder(const std::string& folder) {
  return UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The lock file, opened without blocking and never through a link; -1 with
// errno set when it cannot be.
UniqueFd open_lock(int dir) {
  UniqueFd fd(::openat(dir, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  // A directory or other non-regular file under the lock's name is refused, so flock only ever
  // runs on a plain file; O_NONBLOCK keeps the open from waiting on a FIFO there.
  if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

bool lock_now(int fd) {
  // Retries only on EINTR; with LOCK_NB a lock held elsewhere fails at once, and EWOULDBLOCK stays
  // in errno for the caller.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

class LinuxPrimary final : public PrimaryInstance {
 public:
  LinuxPrimary(UniqueFd lock, UniqueFd listener) : lock_(std::move(lock)), listener_(std::move(listener)) {}

  ~LinuxPrimary() override {
    if (listen_source_) g_source_remove(listen_source_);
    for (auto& [fd, peer] : peers_) forget_sources(peer);
  }

  void serve(std::function<void()> show) override {
    TAVELO_ASSERT_MAIN_THREAD();
    show_ = std::move(show);
    listen_source_ = g_unix_fd_add(listener_.get(), G_IO_IN, &LinuxPrimary::on_listener, this);
  }

 private:
  struct Peer {
    UniqueFd fd;
    std::string said;
    guint io_source = 0, timeout_source = 0;
  };
  struct PeerRef {
    LinuxPrimary* self;
    int fd;
  };

  static void forget_sources(Peer& peer) {
    if (peer.io_source) g_source_remove(peer.io_source);
    if (peer.timeout_source) g_source_remove(peer.timeout_source);
    peer.io_source = peer.timeout_source = 0;
  }

  void drop(int fd) {
    auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    forget_sources(it->second);
    peers_.erase(it);
  }

  static gboolean on_listener(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<LinuxPrimary*>(data);
    for (;;) {
      // Accepts until accept4 fails, so every pending connection is taken in one wake-up; peers
      // are non-blocking, so on_peer's read never stalls the main loop.
      UniqueFd peer(accept4(self->listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!peer) break;  // none waiting (or out of descriptors): the next wake-up tries again
      ucred cred{};
      socklen_t len = sizeof cred;
      // A peer of another user, or one whose credentials can't be read, is closed at once because
      // its UniqueFd goes out of scope on continue.
      if (getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) continue;
      int fd = peer.get();
      // Keyed by descriptor: the map owns the fd, and each of the two sources gets its own PeerRef
      // with that key, deleted by the lambda when the source goes.
      auto& p = self->peers_[fd];
      p.fd = std::move(peer);
      p.io_source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                       &LinuxPrimary::on_peer, new PeerRef{self, fd},
                                       [](gpointer r) { delete static_cast<PeerRef*>(r); });
      p.timeout_source = g_timeout_add_full(G_PRIORITY_DEFAULT, kPeerTimeoutMs, &LinuxPrimary::on_peer_timeout,
                                            new PeerRef{self, fd},
                                            [](gpointer r) { delete static_cast<PeerRef*>(r); });
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_peer_timeout(gpointer data) {
    auto [self, fd] = *static_cast<PeerRef*>(data);
    // Zeroed first so that drop, through forget_sources, doesn't remove the source GLib is already
    // ending after this return.
    self->peers_[fd].timeout_source = 0;  // this source ends with the return
    self->drop(fd);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_peer(gint, GIOCondition, gpointer data) {
    auto [self, fd] = *static_cast<PeerRef*>(data);
    Peer& peer = self->peers_[fd];
    char buf[16];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A spurious wake-up keeps the peer waiting; any other read error falls through with asked
    // false and drops it.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) peer.said.append(buf, static_cast<std::size_t>(n));
    const bool asked = peer.said == kRequest;
    // Reads on while fewer than the five bytes of "show\n" have come and they don't yet equal it.
    // Five or more wrong bytes, end of stream or a read error end the peer without showing.
    if (n > 0 && !asked && peer.said.size() < sizeof kRequest - 1) return G_SOURCE_CONTINUE;
    if (asked) {
      if (self->show_) self->show_();
      // A few bytes into an empty socket buffer: never waits.
      (void)!::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    peer.io_source = 0;  // this source ends with the return
    self->drop(fd);
    return G_SOURCE_REMOVE;
  }

  UniqueFd lock_;  // held, never read: the lock lasts as long as this
  UniqueFd listener_;
  std::function<void()> show_;
  guint listen_source_ = 0;
  std::map<int, Peer> peers_;
};

}  // namespace

Result<std::optional<std::unique_ptr<PrimaryInstance>>> PrimaryInstance::claim(const std::string& folder) {
  if (auto made = create_dir_all(folder); !made) return std::move(made).take_error();
  UniqueFd dir = open_folder(folder);
  if (!dir) return fail(last_os_error());
  UniqueFd lock = open_lock(dir.get());
  if (!lock) return fail(last_os_error());
  if (!lock_now(lock.get())) {
    // EWOULDBLOCK means another process holds the lock: an empty optional, not an error.
    if (errno == EWOULDBLOCK) return std::optional<std::unique_ptr<PrimaryInstance>>();
    return fail(last_os_error());
  }
  // Ours now: a socket left by an instance that was killed goes.
  (void)unlinkat(dir.get(), kSocketName, 0);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail(last_os_error());
  sockaddr_un addr = socket_address(dir.get());
  // Binding through the /proc path creates instance.sock inside the folder itself; up to 8
  // connecting starts can queue.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 8) != 0)
    return fail(last_os_error());
  return std::optional<std::unique_ptr<PrimaryInstance>>(
      std::make_unique<LinuxPrimary>(std::move(lock), std::move(listener)));
}

AskOutcome ask_primary_to_show(const std::string& folder, std::chrono::milliseconds bound) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + bound;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  UniqueFd dir = open_folder(folder);
  if (!dir) return AskOutcome::Gone;
  // Each round first tries the lock: if it can be taken here, no primary runs any more, and this
  // temporary lock goes again when its UniqueFd closes.
  for (;;) {
    // Free again: the instance that held it has ended.
    if (UniqueFd lock = open_lock(dir.get()); lock && lock_now(lock.get())) return AskOutcome::Gone;
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr = socket_address(dir.get());
    // Connect fails at once when nothing listens yet, for example when the primary holds the lock
    // but hasn't bound, and the loop then tries again.
    if (sock && ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(sock.get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == sizeof kRequest - 1) {
      std::string heard;
      while (heard.size() < sizeof kAnswer - 1) {
        pollfd p{sock.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, left_ms());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return AskOutcome::NoAnswer;
        char buf[8];
        ssize_t n = ::read(sock.get(), buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // closed without the answer: ask again
        heard.append(buf, static_cast<std::size_t>(n));
      }
      // Anything but exactly "ok\n", such as a primary closing early, falls through to another
      // attempt.
      if (heard == kAnswer) return AskOutcome::Shown;
    }
    // Not listening yet (still starting), or it let the request go.
    if (left_ms() == 0) return AskOutcome::NoAnswer;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, left_ms())));
  }
}

}  // namespace tavelo::os
