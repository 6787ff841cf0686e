#include "os/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>

#include "os/error_text.hpp"

namespace tavelo::os {

void raise_descriptor_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  rlimit raised{lim.rlim_max, lim.rlim_max};
  // An unlimited hard limit is not a value the kernel takes for the soft one;
  // the old limit then stays.
  (void)setrlimit(RLIMIT_NOFILE, &raised);
}

void fail_writes_past_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

std::optional<DescriptorUse> descriptor_use() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  // procfs lists the descriptors without blocking; the listing's own
  // descriptor is among them.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::uint64_t open = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++open;
  closedir(dir);
  return DescriptorUse{open > 0 ? open - 1 : 0, static_cast<std::uint64_t>(lim.rlim_cur)};
}

std::string too_many_open_files() { return os_error_text(EMFILE); }

}  // namespace tavelo::os
