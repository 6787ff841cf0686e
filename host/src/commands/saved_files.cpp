#include "commands/saved_files.hpp"

#include <cerrno>

#include "commands/save_dir.hpp"
#include "core/serial_jobs.hpp"
#include "core/thread.hpp"
#include "os/error_text.hpp"
#include "os/file_browser.hpp"
#include "os/file_ops.hpp"
#include "os/known_folders.hpp"

namespace tavelo::commands {

using nlohmann::json;

namespace {

// The system would see a shorter path than the page sent.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool exists(const std::string& path) { return !has_nul(path) && os::path_exists(path); }

// The components of path, without empty ones and ".".
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  return parts;
}

std::string joined(bool rooted, const std::vector<std::string>& parts, std::size_t count) {
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) out = i == 0 ? out + parts[i] : os::join_path(out, parts[i]);
  return out;
}

}  // namespace

json fs_exists(const std::vector<std::string>& paths) {
  json flags = json::array();
  for (const auto& path : paths) flags.push_back(exists(path));
  return flags;
}

Result<json> fs_delete(const std::string& path) {
  if (has_nul(path)) return fail(os::os_error_text(EINVAL));
  // unlink asks nothing of the file's own mode, so a read-only file goes as
  // any other; a folder is refused with EISDIR.
  if (!os::remove_file(path)) return fail(os::last_os_error());
  return json(nullptr);
}

void fs_show(std::optional<std::string> path, std::optional<std::string> dir, Answered done) {
  TAVELO_ASSERT_MAIN_THREAD();
  // One at a time, each answered before the next starts: the file manager
  // may take a while to answer the one before.
  static SerialJobs shows;
  shows.add([path = std::move(path), dir = std::move(dir), done = std::move(done)](std::function<void()> next) {
    auto finish = [done, next](Result<void> r) {
      if (r)
        done(json(nullptr));
      else
        done(std::move(r).take_error());
      next();
    };
    if (path && exists(*path)) return os::reveal_in_file_browser(*path, finish);
    auto folder = save_dir(dir);
    if (!folder) return finish(std::move(folder).take_error());
    finish(os::open_folder(*folder));
  });
}

std::vector<std::string> scope_forms(const std::string& folder) {
  bool rooted = !folder.empty() && folder.front() == '/';
  auto parts = components(folder);
  std::vector<std::string> forms{joined(rooted, parts, parts.size())};
  if (folder.empty() || has_nul(folder)) return forms;
  // A relative folder has no canonical form of its own here; the scope
  // refuses it anyway.
  if (!rooted) return forms;
  for (std::size_t known = parts.size() + 1; known-- > 0;) {
    auto canonical = os::canonical_path(joined(true, parts, known));
    if (!canonical) continue;
    std::string form = *canonical;
    for (std::size_t i = known; i < parts.size(); ++i) form = os::join_path(form, parts[i]);
    if (form != forms.front()) forms.push_back(std::move(form));
    break;
  }
  return forms;
}

Result<json> allow_dir(shell::FileScope& scope, const std::string& path) {
  if (auto added = scope.allow_all(scope_forms(path)); !added) return std::move(added).take_error();
  return json(nullptr);
}

bool under_web_address(std::string_view url, std::string_view address) {
  return url.size() >= address.size() && url.compare(0, address.size(), address) == 0;
}

Result<json> open_url(std::string_view address, const std::string& url) {
  if (!under_web_address(url, address)) return fail("blocked");
  if (auto opened = os::open_address(url); !opened) return std::move(opened).take_error();
  return json(nullptr);
}

}  // namespace tavelo::commands
