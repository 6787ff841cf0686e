#pragma once
// Saving files from the page: fs_open creates a file under a free name and
// registers it, fs_write appends raw bytes, fs_close keeps or deletes it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/files.hpp"
#include "commands/answer.hpp"
#include "core/result.hpp"
#include "os/descriptors.hpp"
#include "shell/body.hpp"
#include "shell/command.hpp"

namespace tavelo::commands {

// The page's file name made safe for a folder: each character that names
// cannot hold becomes "_", and a name left blank becomes "ملف".
std::string clean_file_name(std::string_view name);

// The n-th alternative to name: "stem (n)ext", split at the last dot.
std::string numbered_name(std::string_view name, std::uint64_t n);

// The id in an "x-id" header: an optional "+" and decimal digits, at most
// 4294967295. Nothing for any other form or no header.
std::optional<std::uint32_t> parse_file_id(const std::string* header);

// Whether one more descriptor leaves the host its reserve (its own pipes, the
// engine's sockets, asset loads, the bus), which a page's open files never
// take: an eighth of the limit, at least 128.
bool leaves_descriptor_reserve(const os::DescriptorUse& use);

// [id, path] of a new file in the save folder; refused with the system's
// "too many open files" text before the reserve is touched.
Result<nlohmann::json> fs_open(Files& files, const std::string& name,
                               const std::optional<std::string>& dir);

// Appends the raw body to the file whose id is in "x-id" and answers null, or
// the first failure, keeping what was written before it. A body still to be
// read (`stream`) goes into the file piece by piece as it arrives; otherwise
// the payload's bytes are written. Waits for the file's earlier calls.
void fs_write(Files& files, const shell::Headers& headers, const shell::Payload& payload,
              shell::BodyPtr stream, Answered done);
// Closes the file and deletes it unless keep, once its earlier writes are
// done; always null.
void fs_close(Files& files, std::uint32_t id, bool keep, Answered done);
// The default save folder's path, created when missing.
Result<nlohmann::json> default_dir();

}  // namespace tavelo::commands
