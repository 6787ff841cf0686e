/*
 * Builds the tray icon with a two-entry menu and routes its menu and icon events to the
 * main-window toggle or to exit.
 */
#include "app/tray.hpp"

#include <string_view>
#include <utility>

#include "shell/main_window.hpp"
#include "core/thread.hpp"

namespace tavelo::app {

namespace {
// Fixed texts: they do not follow the interface language of the page.
constexpr std::string_view kTooltip = "تافيلو";
constexpr std::string_view kToggleId = "toggle";
constexpr std::string_view kToggleLabel = "إظهار / إخفاء";
constexpr std::string_view kQuitId = "quit";
constexpr std::string_view kQuitLabel = "خروج";
}  // namespace

void on_tray_menu_event(shell::App& app, const shell::MenuEvent& event) {
  TAVELO_ASSERT_MAIN_THREAD();
  // Ids are compared with the constants used to build the menu, so the two must stay in step.
  if (event.id == kQuitId)
    app.exit(0);
  else if (event.id == kToggleId)
    shell::toggle_main_window(app, event.time);
}

void on_tray_click(shell::TrayIcon& icon, const shell::TrayIconEvent& event) {
  TAVELO_ASSERT_MAIN_THREAD();
  // A press, other buttons, double clicks (each of whose releases is a click
  // of its own) and pointer movement do nothing.
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up)
    shell::toggle_main_window(icon.app(), event.time);
}

Result<void> build_tray(shell::App& app) {
  TAVELO_ASSERT_MAIN_THREAD();
  // Items, menu and picture are made first, each returning its error at once; a shell without a
  // tray fails only after them.
  auto toggle = shell::make_menu_item(std::string(kToggleId), std::string(kToggleLabel), true, std::nullopt);
  if (!toggle) return std::move(toggle).take_error();
  auto quit = shell::make_menu_item(std::string(kQuitId), std::string(kQuitLabel), true, std::nullopt);
  if (!quit) return std::move(quit).take_error();
  auto menu = shell::make_menu({std::move(*toggle), std::move(*quit)});
  if (!menu) return std::move(menu).take_error();
  // The picture comes from the application's default window icon, so an unusable icon ends setup
  // here.
  auto picture = shell::make_tray_picture(app.default_window_icon());
  if (!picture) return std::move(picture).take_error();

  shell::Tray* tray = app.tray();
  if (!tray) return fail("this shell has no tray");
  shell::TrayIconSettings settings;
  settings.picture = std::move(*picture);
  settings.tooltip = std::string(kTooltip);
  settings.menu = std::move(*menu);
  // Left clicks are not given to the menu, so the left release reaches on_tray_click and toggles
  // the window.
  settings.menu_on_left_click = false;
  settings.on_menu_event = &on_tray_menu_event;
  settings.on_icon_event = &on_tray_click;
  return tray->add_icon(std::move(settings));
}

}  // namespace tavelo::app
