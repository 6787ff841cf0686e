#pragma once
// What the page has saved to disk, the folder the user chose for saving, and
// the service's web pages: fs_exists, fs_delete, fs_show, allow_dir, open_url.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/answer.hpp"
#include "core/result.hpp"
#include "shell/file_scope.hpp"

namespace tavelo::commands {

// One flag per path, in order: whether something is there, following links.
// Any failure of the query counts as nothing there.
nlohmann::json fs_exists(const std::vector<std::string>& paths);

// Deletes the file, read-only or not; never a folder. Null, or the system's
// error text.
Result<nlohmann::json> fs_delete(const std::string& path);

// An existing path is shown selected in the file browser (dir is then not
// looked at); otherwise the save folder for dir is made sure to exist and
// opened. Null, save_dir's failure text, or the system's error text. Calls
// are answered one after another, in order. Main loop only; `done` runs on
// it, at once or once the file manager has answered (within a bound).
void fs_show(std::optional<std::string> path, std::optional<std::string> dir, Answered done);

// The forms of a folder that the local-file scope gets for it: as received,
// rebuilt from its components; then its canonical form, that of its deepest
// existing ancestor with the rest appended when it does not exist yet. Each
// form stands for the folder itself and everything beneath it.
std::vector<std::string> scope_forms(const std::string& folder);

// Adds the folder's forms to the scope in one step; null, or the scope's
// refusal. The folder need not exist yet.
Result<nlohmann::json> allow_dir(shell::FileScope& scope, const std::string& path);

// Whether url starts with the service's web address, byte for byte.
bool under_web_address(std::string_view url, std::string_view address);

// Opens url in the default browser when it lies under address; else
// "blocked". Null, "blocked", or the system's error text.
Result<nlohmann::json> open_url(std::string_view address, const std::string& url);

}  // namespace tavelo::commands
