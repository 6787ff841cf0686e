/*
 * Chooses the save folder and creates it: the one-argument form fetches Documents only when dir is
 * missing or blank, then defers to the two-argument form, which does the choosing and creating.
 */
#include "commands/save_dir.hpp"

#include "commands/text.hpp"
#include "os/file_ops.hpp"
#include "os/known_folders.hpp"

namespace tavelo::commands {

Result<std::string> save_dir(const std::optional<std::string>& dir,
                             const std::optional<std::string>& documents) {
  std::string folder;
  if (dir && !is_blank(*dir)) {
    folder = *dir;
  } else {
    if (!documents) return fail("unknown path");
    folder = os::join_path(os::join_path(*documents, "Tavelo"), "Files");
  }
  // On failure the creation's own error text is returned unchanged.
  if (auto made = os::create_dir_all(folder); !made) return std::move(made).take_error();
  return folder;
}

Result<std::string> save_dir(const std::optional<std::string>& dir) {
  // The Documents folder is looked up only when it is needed.
  if (dir && !is_blank(*dir)) return save_dir(dir, std::nullopt);
  return save_dir(dir, os::documents_dir());
}

}  // namespace tavelo::commands
