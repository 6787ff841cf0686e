#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavelo::shell {

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, straight alpha
};

// The image of an .ico file that serves `size` best: an exact match, else the
// smallest larger one, else the largest. Its bytes are a PNG or a DIB.
struct IcoImage {
  int width;
  int height;
  std::span<const std::uint8_t> bytes;
};
std::optional<IcoImage> pick_ico_image(std::span<const std::uint8_t> ico, int size);

}  // namespace tavelo::shell
