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
// Deletes the file; nothing there is as good as deleted. Any other failure
// gives the system's error text, and the file stays.
Result<void> remove_file_if_present(const std::string& path);

// The one way the host opens a file to read: read-only, without blocking,
// close-on-exec, never as a controlling terminal, and checked on the open
// descriptor, so that a pipe, device or folder put at the path (or swapped in
// between a check and the open) can neither block nor flood the reader.
enum class Links { Follow, Refuse };
struct OpenedFile {
  // Missing: nothing at the path (or a dangling link). NotRegular: something
  // other than a regular file. Failed: the system refused; `error` says why.
  enum Outcome { Ok, Missing, NotRegular, Failed } outcome = Failed;
  UniqueFd fd;  // when Ok
  std::uint64_t size = 0;
  unsigned owner = 0;  // user id
  unsigned mode = 0;   // permission bits
  std::string error;   // the system's error text, when Failed
};
OpenedFile open_regular_file(const std::string& path, Links links = Links::Follow);

// Where an open file is now, links resolved: what the system names it.
std::optional<std::string> open_file_path(int fd);

// Fills `into` from the file's position until it is full or the file ends;
// the count of bytes read, or the system's error text.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> into);

// The content of a regular file of at most `cap` bytes, opened as above.
struct BoundedRead {
  enum Outcome { Ok, Missing, NotRegular, TooLarge, Failed } outcome;
  std::string bytes;
  std::string error;  // the system's error text, when Failed
};
inline constexpr std::uint64_t kNoCap = ~std::uint64_t{0};
BoundedRead read_regular_file(const std::string& path, std::uint64_t cap, Links links = Links::Follow);

// Replaces the file's content so that it holds either the old or the new
// bytes whole, also when the process or the machine dies half-way: a
// temporary file in the same folder, synced, renamed over it, then the folder
// synced. No temporary file outlives a failed step.
Result<void> replace_file_durably(const std::string& path, std::string_view bytes);

// replace_file_durably, except that a regular file already holding exactly
// these bytes is left as it is: no write, no sync, the same file.
Result<void> replace_file_if_changed(const std::string& path, std::string_view bytes);

}  // namespace tavelo::os
