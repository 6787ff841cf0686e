#pragma once
// UTF-8 text as the commands see it: scalar values, blanks, and paths made
// fit for the page.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelo::commands {

// One step through UTF-8 text: the scalar value at the front and the bytes it
// took, or, for bytes that start no valid sequence, valid = false and the
// length of the longest broken start (at least one byte). text is not empty.
struct Utf8Step {
  char32_t value;
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text);

// Empty, or only characters of the Unicode White_Space property.
bool is_blank(std::string_view text);

// The text with each broken UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace tavelo::commands
