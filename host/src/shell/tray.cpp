/*
 * Checks the parts of a tray icon before a backend gets them: menu entries need an id and UTF-8
 * text, a menu needs distinct ids, and the picture must exist with a matching pixel count.
 */
#include "shell/tray.hpp"

#include <algorithm>
#include <cstddef>

#include "core/utf8.hpp"

namespace tavelo::shell {

namespace {
// Every backend hands labels to toolkits and D-Bus, which take UTF-8 only.
bool is_utf8(std::string_view text) {
  // Walks the text one encoded character at a time; any invalid step rejects the whole string, and
  // empty text passes.
  while (!text.empty()) {
    auto step = utf8_step(text);
    if (!step.valid) return false;
    text.remove_prefix(step.length);
  }
  return true;
}
}  // namespace

Result<MenuItem> make_menu_item(std::string id, std::string label, bool enabled,
                                std::optional<std::string> accelerator) {
  if (id.empty()) return fail("a menu entry needs an id");
  if (!is_utf8(id)) return fail("the menu entry id is not UTF-8 text");
  if (!is_utf8(label)) return fail("the label of menu entry \"" + id + "\" is not UTF-8 text");
  if (accelerator && !is_utf8(*accelerator))
    return fail("the accelerator of menu entry \"" + id + "\" is not UTF-8 text");
  return MenuItem{std::move(id), std::move(label), enabled, std::move(accelerator)};
}

Result<Menu> make_menu(std::vector<MenuItem> items) {
  if (items.empty()) return fail("a menu needs at least one entry");
  // Compares each entry with all earlier ones, so the error names the later of two equal ids.
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (items[i].id == items[j].id) return fail("two menu entries have the id \"" + items[i].id + "\"");
  return Menu{std::move(items)};
}

Result<Icon> make_tray_picture(const Icon* icon) {
  if (!icon) return fail("the application has no default window icon");
  // A 2 x 3 icon needs exactly 24 bytes; the sizes are widened before multiplying.
  if (icon->width <= 0 || icon->height <= 0 ||
      icon->rgba.size() != std::size_t(icon->width) * std::size_t(icon->height) * 4)
    return fail("the default window icon's pixels do not match its size");
  return *icon;
}

}  // namespace tavelo::shell
