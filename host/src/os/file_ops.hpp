#pragma once
// The file operations of saving and of the key-value store, in this
// system's terms, with the system's error text on failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tavelo::os {

// Whether something is at path, following links; a dangling link is nothing.
bool path_exists(const std::string& path);

// Whether path names a regular file, following links (not a folder, a pipe
// or a device).
bool is_regular_file(const std::string& path);

// Creates the folder and each missing parent; a folder already there is fine.
// Fails with the system's error text.
Result<void> create_dir_all(const std::string& path);

// Creates a new file for writing only, never opening one that is already
// there: nothing, and no error, when something exists at path (a dangling
// link included). Others may read, write and delete the file while it is open.
Result<std::optional<UniqueFd>> create_new_file(const std::string& path);

// One write at the file's position; retried when a signal interrupts it.
// The count of bytes the system took, possibly fewer than given, or 0.
Result<std::size_t> write_some(int fd, std::span<const std::uint8_t> bytes);

// Deletes the file; whether it went.
bool remove_file(const std::string& path);

// The whole content of a file.
Result<std::string> read_whole_file(const std::string& path);

// The content of a regular file of at most `cap` bytes. Opened without
// blocking and checked on the open file, so that a pipe or device put at the
// path meanwhile can neither block nor flood the reader.
struct BoundedRead {
  enum Outcome { Ok, NotRegular, TooLarge, Failed } outcome;
  std::string bytes;
};
BoundedRead read_regular_file(const std::string& path, std::uint64_t cap);

// Replaces the file's content so that it holds either the old or the new
// bytes whole, also when the process or the machine dies half-way: a
// temporary file in the same folder, synced, renamed over it, then the folder
// synced. No temporary file outlives a failed step.
Result<void> replace_file_durably(const std::string& path, std::string_view bytes);

}  // namespace tavelo::os
