/*
 * Picks one image from an ICO file's directory: it checks the header, then scores each entry's
 * width against the wanted size, preferring an exact match, then the smallest larger image, then
 * the largest smaller one.
 */
#include "shell/icon.hpp"

namespace tavelo::shell {

namespace {
std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
}  // namespace

std::optional<IcoImage> pick_ico_image(std::span<const std::uint8_t> ico, int size) {
  if (ico.size() < 6 || le16(&ico[0]) != 0 || le16(&ico[2]) != 1) return std::nullopt;
  std::size_t count = le16(&ico[4]);
  if (ico.size() < 6 + count * 16) return std::nullopt;
  std::optional<IcoImage> best;
  // For size 32, width 32 scores 0, 48 scores 16 and 16 scores 99984; ties keep the earlier entry.
  auto score = [size](int w) { return w == size ? 0 : w > size ? w - size : 100000 - w; };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &ico[6 + i * 16];
    int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    std::uint32_t len = le32(e + 8), off = le32(e + 12);
    if (off > ico.size() || len > ico.size() - off || len == 0) continue;
    if (!best || score(w) < score(best->width)) best = IcoImage{w, h, ico.subspan(off, len)};
  }
  return best;
}

}  // namespace tavelo::shell
