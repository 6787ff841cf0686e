#pragma once
// The host's one configuration record: fixed at build time, never read from
// or written to a file at run time.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavelo::config {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view package_name;
  std::string_view identifier;
};

struct Size {
  int width;
  int height;
};

enum class Theme : std::uint8_t { System, Light, Dark };

struct WindowSettings {
  std::string_view label;
  bool create_at_start;
  std::string_view page;
  std::string_view title;
  Size size;
  Size min_size;
  bool centred;
  bool decorations;
  bool always_on_top;
  bool always_on_bottom;
  bool resizable;
  bool maximizable, minimizable, closable;
  bool visible;
  bool focus;
  bool fullscreen, maximized;
  bool transparent;
  bool shadow;
  bool skip_taskbar;
  bool content_protected;
  bool drag_drop_handler;  // the shell's own handling of dropped files
  Theme theme;
  bool zoom_hotkeys;
  bool incognito;
};

struct PageSettings {
  bool global_bridge;
  std::string_view content_security_policy;  // empty: none
  bool extra_headers;
  bool isolation;
  bool freeze_prototype;
  bool https_origin;
};

// What the page may call, as data. Anything not listed is refused.
enum class WindowOp : std::uint8_t {
  Hide,
  Show,
  Minimize,
  Unminimize,
  SetFocus,
  SetAlwaysOnTop,
  SetAlwaysOnBottom,
  SetFullscreen,
  SetResizable,
  SetSkipTaskbar,
  StartDragging,
};

enum class WindowQuery : std::uint8_t {
  IsVisible,
  IsMinimized,
  IsMaximized,
  IsFocused,
  IsAlwaysOnTop,
  IsResizable,
  IsFullscreen,
  IsDecorated,
  ToggleMaximize,
};

struct Permissions {
  std::string_view window;  // the one window the set applies to
  std::array<std::string_view, 15> commands;
  std::array<WindowOp, 11> window_ops;
  std::array<WindowQuery, 9> window_queries;
  bool open_dialog;
  // Start at login, global shortcuts and notifications: none of their
  // operations is granted; their bridge objects exist and refuse.
};

// Executable resources on Windows; kept here for a Windows backend.
struct VersionBlock {
  std::string_view company_name, file_description, product_name;
  std::string_view file_version, product_version;
  std::array<std::uint16_t, 4> fixed_version;
  std::uint16_t language;
  std::uint16_t code_page;
};

struct Icons {
  std::array<std::string_view, 4> bundle;
  int icon_group;
  std::array<int, 6> icon_group_sizes;
  std::string_view manifest_dependency;
  VersionBlock version_block;
};

struct Config {
  Identity identity;
  WindowSettings window;
  PageSettings page;
  Permissions permissions;
  Icons icons;
  std::string_view frontend_dir;  // relative to host/
  std::array<std::string_view, 2> documents_scope;  // folders under Documents
  std::string_view web_address;  // the service's pages: https, ends in "/"
};

const Config& app_config();

}  // namespace tavelo::config
