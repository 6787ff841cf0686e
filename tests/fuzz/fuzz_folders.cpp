// The folder and name texts of allow_dir and fs_open.
//
// Input: lines. Line 1 is a file name for fs_open's cleaning; the other
// lines are folder texts, given to the local-file scope all at once and,
// one by one, to the save folder. A leading "~" stands for the throwaway
// home; save folders are tried only where they stay inside it.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "commands/file_saving.hpp"
#include "commands/save_dir.hpp"
#include "fuzz_home.hpp"
#include "os/known_folders.hpp"
#include "shell/file_scope.hpp"

using namespace tavelo;

namespace {
bool forbidden_in_name(unsigned char c) {
  return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
         c == '|' || c < 0x20 || c == 0x7F;
}

bool has_dot_dot(std::string_view path) {
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void check_name(std::string_view name) {
  std::string clean = commands::clean_file_name(name);
  if (clean.empty()) std::abort();
  for (unsigned char c : clean)
    if (forbidden_in_name(c)) std::abort();
  for (std::uint64_t n : {std::uint64_t{1}, ~std::uint64_t{0}}) {
    std::string other = commands::numbered_name(clean, n);
    if (other == "." || other == ".." || other.find('/') != std::string::npos) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string home = fuzz::throwaway_home();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (;;) {
    auto nl = in.find('\n');
    lines.emplace_back(in.substr(0, nl));
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  check_name(lines.front());
  std::vector<std::string> folders;
  for (std::size_t i = 1; i < lines.size() && i <= 8; ++i) {
    std::string f = lines[i];
    if (!f.empty() && f.front() == '~') f = home + f.substr(1);
    folders.push_back(f);
  }
  if (folders.empty()) return 0;

  // The scope takes all the folders or none.
  bool all_absolute = true;
  for (const auto& f : folders)
    all_absolute = all_absolute && !f.empty() && f.front() == '/' && f.find('\0') == std::string::npos;
  shell::FileScope scope;
  auto allowed = scope.allow_all(folders);
  if (bool(allowed) != all_absolute) std::abort();
  if (!allowed && allowed.error().empty()) std::abort();

  for (const auto& f : folders) {
    bool inside = f.rfind(home + "/", 0) == 0 || (!f.empty() && f.front() != '/');
    if (!inside || has_dot_dot(f) || f.size() > 200) continue;
    auto made = commands::save_dir(f, home + "/Documents");
    if (made) {
      // The folder given, untouched, or the default one when it is blank.
      if (*made != f && *made != home + "/Documents/Tavelo/Files") std::abort();
      if (!is_directory(*made)) std::abort();
    } else if (made.error().empty()) {
      std::abort();
    }
  }
  return 0;
}
