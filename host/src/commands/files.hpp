#pragma once
// The open-file table: files between fs_open and fs_close.

#include <cstdint>
#include <deque>
#include <functional>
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

  // A file's writes and its close run one at a time, in the order they came:
  // a file with a call in progress has an entry here, holding the calls that
  // wait for it. Main loop only.
  std::map<std::uint32_t, std::deque<std::function<void(std::function<void()>)>>> turns;
};

}  // namespace tavelo::commands
