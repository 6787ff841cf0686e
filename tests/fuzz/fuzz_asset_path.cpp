// The paths of the two protocols the page loads from.
//
// Input: byte 0 picks what the rest is; the rest is raw path text.
//  - even: an embedded-page request path: it is served from the table or
//    not at all;
//  - odd: an asset-protocol path below a throwaway home that allows one
//    folder: a file is served only from inside that folder (never the
//    secret beside it, whatever the dots, escapes or links), and a path
//    written with file_url comes back as itself.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <sys/stat.h>

#include "fuzz_home.hpp"
#include "os/known_folders.hpp"
#include "shell/assets.hpp"
#include "shell/file_scope.hpp"

using namespace tavelo;

namespace {
struct World {
  std::string home, allowed, secret;
  shell::FileScope scope;
  World() {
    home = fuzz::throwaway_home();
    allowed = home + "/allowed";
    secret = home + "/secret.txt";
    mkdir(allowed.c_str(), 0700);
    mkdir((allowed + "/sub").c_str(), 0700);
    std::ofstream(allowed + "/a.txt") << "a";
    std::ofstream(allowed + "/sub/b c%.txt") << "b";
    std::ofstream(secret) << "secret";
    // Links that lead out of the folder, to the secret and to the home.
    (void)symlink("../secret.txt", (allowed + "/out.txt").c_str());
    (void)symlink("..", (allowed + "/up").c_str());
    if (!scope.allow_all({allowed})) std::abort();
    allowed = *os::canonical_path(allowed);
  }
};

bool within(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static World world;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] % 2 == 0) {
    std::string uri = "tavelo://localhost/" + std::string(text);
    std::string_view raw = shell::uri_path_and_query(uri);
    const auto& table = shell::embedded_assets();
    const shell::AssetEntry* e = shell::resolve_asset(table, raw);
    if (e && (e < table.entries.data() || e >= table.entries.data() + table.entries.size())) std::abort();
    if (e && !shell::decode_asset(*e)) std::abort();  // every embedded file decodes
    return 0;
  }

  // As the engine hands it over: the home's address, then the input.
  std::string url = shell::file_url(world.home) + "/" + std::string(text);
  std::string_view url_path = shell::uri_path_and_query(url);
  auto path = shell::path_from_asset_url_path(url_path);
  if (path) {
    if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) std::abort();
    if (auto opened = world.scope.open(*path)) {
      const std::string& real = opened->real_path;
      if (!within(real, world.allowed)) std::abort();  // escaped the folder
      if (real == *os::canonical_path(world.secret)) std::abort();
    }
  }

  // file_url and the way back agree on every absolute path.
  std::string absolute = "/" + std::string(text);
  if (absolute.find('\0') == std::string::npos) {
    std::string there = shell::file_url(absolute);
    auto back = shell::path_from_asset_url_path(shell::uri_path_and_query(there));
    if (!back || *back != absolute) std::abort();
  }
  return 0;
}
