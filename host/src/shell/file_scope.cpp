#include "shell/file_scope.hpp"

#include "os/file_ops.hpp"
#include "os/known_folders.hpp"
#include "shell/assets.hpp"
#include "shell/origins.hpp"

namespace tavelo::shell {

void FileScope::allow_documents_folders(const config::Config& config, const std::string& documents) {
  std::vector<std::string> folders;
  for (auto folder : config.documents_scope) folders.push_back(os::join_path(documents, std::string(folder)));
  // A Documents folder that is no absolute path gives no scope at all.
  (void)allow_all(folders);
}

Result<void> FileScope::allow_all(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    // A relative folder would mean wherever the host happens to run.
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos)
      return fail("the local-file scope takes only absolute folders, not \"" + folder + "\"");
  }
  std::lock_guard lock(mu_);
  for (const auto& folder : folders) {
    bool known = false;
    for (const auto& f : folders_) known = known || f == folder;
    if (!known) folders_.push_back(folder);
  }
  return {};
}

namespace {
bool lies_within(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

bool FileScope::admits(const std::string& real_path) const {
  std::vector<std::string> folders;
  {
    // Canonical forms are taken outside the lock: a folder on a slow disk
    // must not hold up allow_all on the main loop.
    std::lock_guard lock(mu_);
    folders = folders_;
  }
  for (const auto& folder : folders) {
    // The folder itself may be reached through a link (Documents often is);
    // compare canonical forms on both sides.
    auto root = os::canonical_path(folder);
    if (root && lies_within(real_path, *root)) return true;
  }
  return false;
}

std::optional<FileScope::Opened> FileScope::open(const std::string& path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // A pipe or a device would hang or flood the reader.
  auto file = os::open_regular_file(path);
  if (file.outcome != os::OpenedFile::Ok) return std::nullopt;
  auto real = os::open_file_path(file.fd.get());
  if (!real || !admits(*real)) return std::nullopt;
  return Opened{std::move(file.fd), file.size, std::move(*real)};
}

std::string file_url(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(kAssetOrigin);
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

bool may_load_local_files(std::string_view view_uri) { return is_local_origin(view_uri); }

std::optional<std::string> path_from_asset_url_path(std::string_view url_path) {
  auto cut = url_path.find_first_of("?#");
  if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  std::string path = percent_decode(url_path);
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return std::nullopt;
  return path;
}

}  // namespace tavelo::shell
