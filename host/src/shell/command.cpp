/*
 * Stores header names lower-cased and looks them up by exact match.
 */
#include "shell/command.hpp"

#include <algorithm>

namespace tavelo::shell {

void Headers::add(std::string name, std::string value) {
  // Only ASCII A-Z shift by 32 to a-z, and every other byte stays as it is.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  items_.emplace_back(std::move(name), std::move(value));
}

// This is a linear scan. With duplicate names the first one added wins, and an argument with any
// upper-case letter never matches.
const std::string* Headers::find(std::string_view lower_name) const {
  for (const auto& [n, v] : items_)
    if (n == lower_name) return &v;
  return nullptr;
}

}  // namespace tavelo::shell
