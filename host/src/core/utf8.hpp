#pragma once
#include <cstddef>
#include <string_view>

namespace tavelo {

// One step through UTF-8 text: the scalar value at the front and the bytes it
// took, or, for bytes that start no valid sequence, valid = false and the
// length of the longest broken start (at least one byte). text is not empty.
struct Utf8Step {
  char32_t value;
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text);

}  // namespace tavelo
