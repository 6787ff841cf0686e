#pragma once
// The open-file table: files between fs_open and fs_close.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/unique_fd.hpp"

namespace tavelo::commands {

struct OpenFile {
  UniqueFd file;
  std::string path;
};

struct Files {
  std::mutex entries_lock;
  std::map<std::uint32_t, OpenFile> entries;
  // Taken before entries_lock whenever both are held.
  std::mutex next_id_lock;
  std::uint32_t next_id = 0;  // the id handed out last
};

}  // namespace tavelo::commands
