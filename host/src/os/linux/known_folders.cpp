/*
 * Finds the user's home, roaming data and documents folders, and offers path joining and
 * canonicalisation. Each folder comes from an environment variable or GLib's lookup, and otherwise
 * from a path under the home folder. A lookup gives nothing, never an empty path, when no source
 * names a folder.
 */
#include "os/known_folders.hpp"

#include <glib.h>

#include <climits>
#include <cstdlib>

namespace tavelo::os {

namespace {
std::optional<std::string> home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::string(h);
  const char* g = g_get_home_dir();
  if (g && *g) return std::string(g);
  return std::nullopt;
}
}  // namespace

std::optional<std::string> roaming_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME is used; a relative or empty one falls back to ~/.local/share.
  if (xdg && *xdg == '/') return std::string(xdg);
  if (auto h = home()) return join_path(*h, ".local/share");
  return std::nullopt;
}

std::optional<std::string> documents_dir() {
  // GLib reads user-dirs.dirs once and caches it; that is fine for one run.
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); d && *d)
    return std::string(d);
  if (auto h = home()) return join_path(*h, "Documents");
  return std::nullopt;
}

std::optional<std::string> canonical_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace tavelo::os
