/*
 * Walks UTF-8 text one utf8_step at a time: is_blank stops at the first broken sequence or
 * non-white-space character, and utf8_lossy keeps valid sequences and writes one U+FFFD per broken
 * start.
 */
#include "commands/text.hpp"

namespace tavelo::commands {

namespace {
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}
}  // namespace

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = utf8_step(text);
    if (!step.valid || !is_white_space(step.value)) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = utf8_step(text);
    if (step.valid)
      out.append(text.substr(0, step.length));
    else
      out.append("\xEF\xBF\xBD");
    // step.length is at least one, so the loop always advances; a truncated lead such as E2 82
    // gives length 2 and a single replacement.
    text.remove_prefix(step.length);
  }
  return out;
}

}  // namespace tavelo::commands
