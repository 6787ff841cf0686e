#pragma once
// The shell's tray and menu facility: an icon in the desktop's notification
// area with a menu of entries. The backend draws them and reports what the
// user did; the host decides what that means.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/icon.hpp"
#include "shell/user_time.hpp"

namespace tavelo::shell {

class App;

struct MenuItem {
  std::string id;  // what a menu event carries back
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

// An entry: its id must not be empty and its label must be UTF-8 text.
Result<MenuItem> make_menu_item(std::string id, std::string label, bool enabled,
                                std::optional<std::string> accelerator);

struct Menu {
  std::vector<MenuItem> items;  // in the order they are shown
};

// A menu of at least one entry, no two with the same id.
Result<Menu> make_menu(std::vector<MenuItem> items);

struct MenuEvent {
  std::string id;
  UserTime time;  // of the click or key that chose the entry
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;  // clicks only
  ButtonState state = ButtonState::Up;     // clicks only
  std::string icon_id;
  double x = 0, y = 0;  // the pointer, in screen coordinates
  struct {
    int x = 0, y = 0, width = 0, height = 0;
  } icon_rect;  // where the icon is, when the desktop tells
  UserTime time;  // of the input event
};

// One icon in the notification area, as its handlers see it.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual App& app() = 0;
  virtual std::string_view id() const = 0;
};

using MenuEventHandler = void (*)(App& app, const MenuEvent& event);
using TrayIconEventHandler = void (*)(TrayIcon& icon, const TrayIconEvent& event);

struct TrayIconSettings {
  Icon picture;
  std::string tooltip;
  Menu menu;
  // Whether a left click opens the menu too; the right button always does.
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event = nullptr;
  TrayIconEventHandler on_icon_event = nullptr;
};

// The picture of a tray icon: a copy of `icon`, which must exist and have
// width * height RGBA pixels.
Result<Icon> make_tray_picture(const Icon* icon);

class Tray {
 public:
  virtual ~Tray() = default;
  // Creates the icon and adds it to the notification area. The shell keeps
  // it, its menu and its handlers until the program ends. Main loop only.
  virtual Result<void> add_icon(TrayIconSettings settings) = 0;
};

}  // namespace tavelo::shell
