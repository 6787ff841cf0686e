// The accelerator text of set_shortcut. Whatever parses is a shortcut the
// grammar names, and writing it back gives the very text: no other spelling
// reaches the key grab.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/accelerator.hpp"

using namespace tavelo;

namespace {
std::string written(const shell::Shortcut& s) {
  std::string out;
  if (s.modifiers & shell::kModCtrl) out += "Ctrl+";
  if (s.modifiers & shell::kModAlt) out += "Alt+";
  if (s.modifiers & shell::kModShift) out += "Shift+";
  std::string_view key = s.key;
  if (key.size() == 4 && key.substr(0, 3) == "Key" && key[3] >= 'A' && key[3] <= 'Z') return out + key[3];
  if (key.size() == 6 && key.substr(0, 5) == "Digit" && key[5] >= '0' && key[5] <= '9') return out + key[5];
  auto named = commands::named_keys();
  if (std::find(named.begin(), named.end(), key) == named.end()) std::abort();  // a key nobody named
  return out + std::string(key);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = commands::parse_accelerator(text);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  const auto& s = *parsed;
  constexpr std::uint8_t kAllowed = shell::kModCtrl | shell::kModAlt | shell::kModShift;
  if (s.modifiers == 0 || (s.modifiers & ~kAllowed) != 0) std::abort();
  if (written(s) != text) std::abort();
  return 0;
}
