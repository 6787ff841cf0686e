#pragma once
// The key-value store: a few small texts, one file per key in the folder
// "kv" of the application-data folder, each stored under the user's data
// protection. Nothing is held in memory; every operation goes to the files.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "commands/answer.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace tavelo::commands {

// The key's ASCII letters, digits and underscores, in order.
std::string filter_key(std::string_view key);

// `app_data_dir` is nothing when the system cannot name the folder.
// The key's value file; creates the kv folder.
Result<std::string> kv_path(const std::optional<std::string>& app_data_dir, std::string_view key);
// The value, or nothing: every failure reads as no value.
std::optional<std::string> kv_read(const std::optional<std::string>& app_data_dir, std::string_view key);
// Stores the value; the empty value removes the key.
Result<void> kv_write(const std::optional<std::string>& app_data_dir, std::string_view key,
                      std::string_view value);

std::optional<std::string> kv_read(const shell::App& app, std::string_view key);
Result<void> kv_write(const shell::App& app, std::string_view key, std::string_view value);

// The commands: the value as a JSON string or null; null or the failure text.
// They go through the app's KvStore and answer in the order they were called.
// Main loop only; `done` runs on the main loop.
void kv_get(shell::App& app, std::string key, Answered done);
void kv_set(shell::App& app, std::string key, std::string value, Answered done);

}  // namespace tavelo::commands
