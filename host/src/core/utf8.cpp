#include "core/utf8.hpp"

namespace tavelo {

Utf8Step utf8_step(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};

  // The first continuation byte has a narrower range for some leads; this
  // rules out overlong forms, surrogates and values above U+10FFFF.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) return {0xFFFD, k, false};
    const unsigned char b = byte(k);
    if (b < lo || b > hi) return {0xFFFD, k, false};
    value = (value << 6) | (b & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {value, need + 1, true};
}

}  // namespace tavelo
