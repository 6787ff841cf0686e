#pragma once
// A throwaway home for fuzz targets that touch real files: the targets stay
// inside it and never act on the machine around it.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavelo::fuzz {

inline const std::string& throwaway_home() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/tavelo-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    std::string h = dir;
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    // Relative paths land in the home too.
    if (chdir(h.c_str()) != 0) std::abort();
    return h;
  }();
  return home;
}

}  // namespace tavelo::fuzz
