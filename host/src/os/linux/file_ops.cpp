#include "os/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/error_text.hpp"

namespace tavelo::os {

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder holding path, or nothing when path has no parent to make.
std::optional<std::string> parent_of(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;  // "/" or "///"
  std::size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return std::nullopt;  // a relative single name
  std::size_t parent_end = path.find_last_not_of('/', slash);
  if (parent_end == std::string::npos) return std::string("/");
  return path.substr(0, parent_end + 1);
}

// mkdir that counts a folder already there as done.
int make_one(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST && is_dir(path)) return 0;
  return err;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int fsync_retrying(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> create_dir_all(const std::string& path) {
  if (path.empty()) return fail(os_error_text(ENOENT));
  // The system would see only the text before a NUL: another folder.
  if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  int err = make_one(path);
  if (err == ENOENT) {
    auto parent = parent_of(path);
    if (!parent) return fail(os_error_text(err));
    if (auto made = create_dir_all(*parent); !made) return made;
    err = make_one(path);
  }
  if (err != 0) return fail(os_error_text(err));
  return {};
}

Result<std::optional<UniqueFd>> create_new_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  if (errno == EEXIST) return std::optional<UniqueFd>{};
  return fail(last_os_error());
}

Result<std::size_t> write_some(int fd, std::span<const std::uint8_t> bytes) {
  for (;;) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error());
  }
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

Result<void> remove_file_if_present(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(last_os_error());
}

OpenedFile open_regular_file(const std::string& path, Links links) {
  OpenedFile out;
  // The system would see only the text before a NUL: another file.
  if (path.find('\0') != std::string::npos) {
    out.outcome = OpenedFile::Missing;
    return out;
  }
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  UniqueFd fd;
  do fd = UniqueFd(::open(path.c_str(), flags));
  while (!fd && errno == EINTR);
  if (!fd) {
    int err = errno;
    out.outcome = err == ENOENT ? OpenedFile::Missing : OpenedFile::Failed;
    out.error = os_error_text(err);
    return out;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    out.error = last_os_error();
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.outcome = OpenedFile::NotRegular;
    return out;
  }
  out.outcome = OpenedFile::Ok;
  out.fd = std::move(fd);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.owner = st.st_uid;
  out.mode = st.st_mode & 07777;
  return out;
}

std::optional<std::string> open_file_path(int fd) {
  // A file deleted while open is nowhere (the system names it "... (deleted)").
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return std::nullopt;
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  if (buf.empty() || buf.front() != '/') return std::nullopt;
  return buf;
}

Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

BoundedRead read_regular_file(const std::string& path, std::uint64_t cap, Links links) {
  OpenedFile file = open_regular_file(path, links);
  switch (file.outcome) {
    case OpenedFile::Ok: break;
    case OpenedFile::Missing: return {BoundedRead::Missing, {}, {}};
    case OpenedFile::NotRegular: return {BoundedRead::NotRegular, {}, {}};
    case OpenedFile::Failed: return {BoundedRead::Failed, {}, std::move(file.error)};
  }
  if (file.size > cap) return {BoundedRead::TooLarge, {}, {}};
  BoundedRead out{BoundedRead::Ok, {}, {}};
  out.bytes.reserve(static_cast<std::size_t>(file.size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {BoundedRead::Failed, {}, last_os_error()};
    }
    if (n == 0) break;
    // A file that grows while it is read is still bound by the cap.
    if (static_cast<std::uint64_t>(n) > cap - out.bytes.size()) return {BoundedRead::TooLarge, {}, {}};
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> replace_file_durably(const std::string& path, std::string_view bytes) {
  auto folder = parent_of(path);
  if (!folder) return fail(os_error_text(EINVAL));
  // The name holds ".tmp-", which no value file's name can.
  std::string temp = path + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  auto give_up = [&](std::string text) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  if (auto wrote = write_all(fd.get(), bytes); !wrote) return give_up(wrote.error());
  if (fsync_retrying(fd.get()) != 0) return give_up(last_os_error());
  if (fd.reset() != 0) return give_up(last_os_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(last_os_error());
  // The rename itself lasts only once the folder is on disk.
  UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(last_os_error());
  if (fsync_retrying(dir.get()) != 0) return fail(last_os_error());
  return {};
}

Result<void> replace_file_if_changed(const std::string& path, std::string_view bytes) {
  // Capped at the new size: a longer file differs, and is not read whole.
  auto now = read_regular_file(path, bytes.size());
  if (now.outcome == BoundedRead::Ok && now.bytes == bytes) return {};
  return replace_file_durably(path, bytes);
}

}  // namespace tavelo::os
