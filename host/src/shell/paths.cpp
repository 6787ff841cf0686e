/*
 * Builds the program's data folder by joining the roaming application-data folder with the
 * configured identifier; nothing when the roaming folder is unknown.
 */
#include "os/known_folders.hpp"
#include "shell/app.hpp"

namespace tavelo::shell {

std::optional<std::string> app_data_dir(const config::Config& config) {
  auto roaming = os::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return os::join_path(*roaming, std::string(config.identity.identifier));
}

std::optional<std::string> App::app_data_dir() const { return shell::app_data_dir(config()); }

}  // namespace tavelo::shell
