#pragma once
// The folders from which the page may load local files through the asset
// protocol. It only grows while the program runs.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tavelo::shell {

class FileScope {
 public:
  // The fixed part: the configured folders inside the user's Documents.
  void allow_documents_folders(const config::Config& config, const std::string& documents);
  // Each folder means itself and everything beneath it. Adds all the folders
  // at once, each unless it is there already: a request tested meanwhile sees
  // none or all of them. Refuses the whole call when a folder is not an
  // absolute path (empty, relative, or with a NUL byte).
  Result<void> allow_all(const std::vector<std::string>& folders);
  // Whether a canonical path lies in the scope.
  bool admits(const std::string& real_path) const;

  // A file to serve, opened once: what is checked is what is served.
  struct Opened {
    UniqueFd fd;
    std::uint64_t size = 0;
    std::string real_path;  // where the open file is, links resolved
  };
  // Opens the file that `path` (absolute, already decoded) names and keeps it
  // only when the open file is a regular file whose real path lies in the
  // scope, so a link inside the scope to a file inside it is served and one
  // to a file outside is not, also when it is swapped in after the check.
  // Never waits for a pipe or device, but a slow disk can hold the open: call
  // it off the main loop. Any thread.
  std::optional<Opened> open(const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> folders_;
};

// Page-facing address of a local file, and its inverse.
inline constexpr std::string_view kAssetOrigin = "tavelo-asset://localhost";
std::string file_url(std::string_view path);
// The decoded absolute path an asset-protocol request names, if any.
std::optional<std::string> path_from_asset_url_path(std::string_view url_path);

// Only the window's own pages load local files: a page from elsewhere shown
// in the window learns nothing of them, not even whether one exists.
bool may_load_local_files(std::string_view view_uri);

}  // namespace tavelo::shell
