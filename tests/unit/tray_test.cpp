/*
 * Tests the main-window toggle and the tray: which window states hide or show, which tray clicks
 * and menu ids act, the user time passed on to show and focus, and what build_tray hands the tray
 * facility. TrayApp supplies a FakeWindow, a default icon and a RecordingTray, each of which a
 * test can remove or make refuse. StubbornWindow answers no to every question and ignores every
 * change. The toggle keeps no state between calls and decides each time from is_visible and
 * is_minimized.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shortcut.hpp"
#include "shell/main_window.hpp"
#include "commands/notify.hpp"
#include "fakes.hpp"
#include "shell/file_scope.hpp"
#include "shell/tray.hpp"

using namespace tavelo;
using Calls = std::vector<std::string>;
using Kind = shell::TrayIconEvent::Kind;

namespace {

// Every showing path is expected to call show, unminimize and set_focus, in this order.
const Calls kShown = {"show", "unminimize", "set_focus"};
const Calls kHidden = {"hide"};

// What build_tray hands to the shell's tray facility.
class RecordingTray final : public shell::Tray {
 public:
  std::vector<shell::TrayIconSettings> added;
  // When set, add_icon fails with this text and records nothing.
  std::optional<std::string> refusal;
  Result<void> add_icon(shell::TrayIconSettings settings) override {
    if (refusal) return fail(*refusal);
    added.push_back(std::move(settings));
    return {};
  }
};

// The application, with or without its window, icon and tray.
class TrayApp final : public shell::App {
 public:
  test::FakeWindow window;
  bool has_window = true;
  // A 2 by 1 picture with 8 bytes, four per pixel; tests remove a byte or the whole icon to make
  // build_tray fail.
  std::optional<shell::Icon> icon = shell::Icon{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  RecordingTray recording;
  bool has_tray = true;
  int exit_code = -1;
  shell::FileScope scope;

  const config::Config& config() const override { return config::app_config(); }
  shell::Window* get_window(std::string_view label) override {
    return has_window && label == "main" ? &window : nullptr;
  }
  shell::FileScope& file_scope() override { return scope; }
  const shell::Icon* default_window_icon() const override { return icon ? &*icon : nullptr; }
  shell::Tray* tray() override { return has_tray ? &recording : nullptr; }
  void open_dialog(const shell::OpenDialogOptions&, std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void exit(int code) override { exit_code = code; }
  [[noreturn]] void run(shell::EventCallback) override { std::abort(); }
};

// A minimal tray icon whose only job is to lead the click handler back to the app.
class Icon final : public shell::TrayIcon {
 public:
  explicit Icon(shell::App& app) : app_(app) {}
  shell::App& app() override { return app_; }
  std::string_view id() const override { return "1"; }

 private:
  shell::App& app_;
};

// A window that cannot answer (so every question comes back "no") and on
// which no change takes; it records what it was asked to do.
class StubbornWindow final : public shell::Window {
 public:
  Calls calls;
  std::string_view label() const override { return "main"; }
  bool is_visible() const override { return false; }
  bool is_minimized() const override { return false; }
  bool is_maximized() const override { return false; }
  bool is_focused() const override { return false; }
  bool is_always_on_top() const override { return false; }
  bool is_resizable() const override { return false; }
  bool is_fullscreen() const override { return false; }
  bool is_decorated() const override { return false; }
  void hide() override { calls.push_back("hide"); }
  void show(shell::UserTime) override { calls.push_back("show"); }
  void minimize() override { calls.push_back("minimize"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void set_focus(shell::UserTime) override { calls.push_back("set_focus"); }
  void set_always_on_top(bool) override {}
  void set_always_on_bottom(bool) override {}
  void set_fullscreen(bool) override {}
  void set_resizable(bool) override {}
  void set_skip_taskbar(bool) override {}
  void start_dragging() override {}
  void toggle_maximize() override {}
};

// Builds a tray event with only kind, button and state set; time keeps its default unless a test
// sets it.
shell::TrayIconEvent click(shell::MouseButton button, shell::ButtonState state, Kind kind = Kind::Click) {
  shell::TrayIconEvent e;
  e.kind = kind;
  e.button = button;
  e.state = state;
  return e;
}

}  // namespace

TEST(WindowToggle, HidesOnlyAWindowOnScreenAndNotMinimised) {
  struct Row {
    bool visible, minimized;
    Calls toggle;
  } rows[] = {
      {true, false, kHidden},
      // A minimised window counts as visible, and is restored, not hidden.
      {true, true, kShown},
      {false, false, kShown},
      {false, true, kShown},
  };
  // A window is hidden only when it is on screen and not minimised; every other state gets the
  // full show sequence, while show_main_window always shows.
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "visible " << row.visible << ", minimised " << row.minimized);
    test::FakeApp app;
    app.window.visible = row.visible;
    app.window.minimized = row.minimized;
    shell::toggle_main_window(app, {});
    EXPECT_EQ(app.window.calls, row.toggle);

    // The showing half alone shows whatever the state.
    test::FakeApp shown;
    shown.window.visible = row.visible;
    shown.window.minimized = row.minimized;
    shell::show_main_window(shown, {});
    EXPECT_EQ(shown.window.calls, kShown);
  }
}

TEST(WindowToggle, UnansweredQuestionsCountAsNoAndEveryStepRuns) {
  // The window may well be on screen; what counts is what it answers.
  StubbornWindow window;
  struct App final : shell::App {
    StubbornWindow* w;
    shell::FileScope scope;
    const config::Config& config() const override { return config::app_config(); }
    shell::Window* get_window(std::string_view label) override { return label == "main" ? w : nullptr; }
    shell::FileScope& file_scope() override { return scope; }
    const shell::Icon* default_window_icon() const override { return nullptr; }
    void open_dialog(const shell::OpenDialogOptions&, std::function<void(std::vector<std::string>)>) override {}
    void exit(int) override {}
    [[noreturn]] void run(shell::EventCallback) override { std::abort(); }
  } app;
  app.w = &window;
  // Both answers are no, so the toggle takes the show branch. Nothing changes, so the second
  // toggle shows again, which proves no state is kept.
  shell::toggle_main_window(app, {});
  EXPECT_EQ(window.calls, kShown);
  // Nothing is remembered between toggles: the window is asked again.
  window.calls.clear();
  shell::toggle_main_window(app, {});
  EXPECT_EQ(window.calls, kShown);
}

TEST(WindowToggle, WithoutTheWindowNothingHappens) {
  TrayApp app;
  app.has_window = false;
  Icon icon(app);
  shell::toggle_main_window(app, {});
  shell::show_main_window(app, {});
  // When get_window returns null, neither the click, the menu toggle nor the direct calls reach a
  // window, and nothing exits.
  app::on_tray_click(icon, click(shell::MouseButton::Left, shell::ButtonState::Up));
  app::on_tray_menu_event(app, {"toggle", {}});
  EXPECT_TRUE(app.window.calls.empty());
  EXPECT_EQ(app.exit_code, -1);
}

TEST(TrayClick, OnlyTheReleaseOfTheLeftButtonToggles) {
  using B = shell::MouseButton;
  using S = shell::ButtonState;
  struct Row {
    const char* what;
    shell::TrayIconEvent event;
    bool toggles;
  } rows[] = {
      {"left up", click(B::Left, S::Up), true},
      {"left down", click(B::Left, S::Down), false},
      {"right up", click(B::Right, S::Up), false},
      {"right down", click(B::Right, S::Down), false},
      {"middle up", click(B::Middle, S::Up), false},
      {"double click", click(B::Left, S::Up, Kind::DoubleClick), false},
      {"enter", click(B::Left, S::Up, Kind::Enter), false},
      {"move", click(B::Left, S::Up, Kind::Move), false},
      {"leave", click(B::Left, S::Up, Kind::Leave), false},
  };
  // Only a Click of the left button going up toggles; Down, other buttons, and the DoubleClick,
  // Enter, Move and Leave kinds are ignored.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TrayApp app;
    Icon icon(app);
    app::on_tray_click(icon, row.event);
    EXPECT_EQ(app.window.calls, row.toggles ? kHidden : Calls{});
  }
}

TEST(TrayClick, ADoubleClickTogglesOnceForEachRelease) {
  TrayApp app;
  Icon icon(app);
  // What the facility reports for a double click with the left button.
  for (auto e : {click(shell::MouseButton::Left, shell::ButtonState::Down),
                 click(shell::MouseButton::Left, shell::ButtonState::Up),
                 click(shell::MouseButton::Left, shell::ButtonState::Down),
                 click(shell::MouseButton::Left, shell::ButtonState::Down, Kind::DoubleClick),
                 click(shell::MouseButton::Left, shell::ButtonState::Up)})
    app::on_tray_click(icon, e);
  // Five events reach the handler, but only the two left-button Up clicks act: the first hides the
  // visible window and the second shows it again. The DoubleClick event is ignored even though it
  // is the left button.
  EXPECT_EQ(app.window.calls, (Calls{"hide", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(app.window.visible);
}

// A window manager that prevents focus stealing weighs the request's time:
// each trigger hands on the moment of the user's action to show and focus.
TEST(WindowToggle, ShowsAndFocusesWithTheTimeOfWhatAskedForIt) {
  using T = shell::UserTime;
  // Each trigger carries a distinct event time, 41, 42 or 43, so the test can tell which one
  // reached the window.
  auto left_up = [](std::uint32_t time) {
    auto e = click(shell::MouseButton::Left, shell::ButtonState::Up);
    e.time = T::of_event(time);
    return e;
  };
  struct Row {
    const char* what;
    std::function<void(TrayApp&)> trigger;
    T time;
  } rows[] = {
      {"shortcut", [](TrayApp& app) {
         app::on_global_shortcut(app, {1, {shell::kModCtrl, "KeyN"}, shell::ShortcutState::Pressed, T::of_event(41)});
       }, T::of_event(41)},
      {"tray click", [&](TrayApp& app) { Icon icon(app); app::on_tray_click(icon, left_up(42)); }, T::of_event(42)},
      {"tray menu", [](TrayApp& app) { app::on_tray_menu_event(app, {"toggle", T::of_event(43)}); }, T::of_event(43)},
      // No input event of ours stands behind a notification's call.
      {"notify", [](TrayApp& app) { commands::notify(app, "t", "b", true); }, T::now()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TrayApp app;
    app.window.visible = false;
    row.trigger(app);
    EXPECT_EQ(app.window.calls, kShown);
    // Show and set_focus each receive the trigger's time, so the window's times list holds it
    // twice; the notify path has no event and passes UserTime::now().
    EXPECT_EQ(app.window.times, (std::vector<T>{row.time, row.time}));
  }
}

TEST(TrayMenu, EntriesByExactId) {
  struct Row {
    std::string id;
    bool visible_before;
    Calls calls;
    int exit_code;
  } rows[] = {
      {"toggle", true, kHidden, -1},
      {"toggle", false, kShown, -1},
      {"quit", true, {}, 0},
      {"quit", false, {}, 0},  // a hidden window does not hold the exit back
      {"Quit", true, {}, -1},
      {"quit ", true, {}, -1},
      {"TOGGLE", true, {}, -1},
      {"", true, {}, -1},
      {std::string("toggle\0", 7), true, {}, -1},
  };
  for (const auto& row : rows) {
    // The id must match exactly: a capital letter, a trailing space or a trailing NUL in a
    // seven-byte string all count as unknown. Quit exits with 0 whether or not the window is
    // shown.
    SCOPED_TRACE("id \"" + row.id + "\"");
    TrayApp app;
    app.window.visible = row.visible_before;
    app::on_tray_menu_event(app, {row.id, {}});
    EXPECT_EQ(app.window.calls, row.calls);
    EXPECT_EQ(app.exit_code, row.exit_code);
  }
}

TEST(BuildTray, HandsTheIconAndMenuToTheTray) {
  TrayApp app;
  // build_tray takes the app's default window icon as the picture and adds exactly one icon with a
  // two-entry menu.
  ASSERT_TRUE(app::build_tray(app).ok());
  ASSERT_EQ(app.recording.added.size(), 1u);
  const auto& s = app.recording.added[0];
  EXPECT_EQ(s.tooltip, "تافيلو");
  EXPECT_EQ(s.picture.width, 2);
  EXPECT_EQ(s.picture.height, 1);
  EXPECT_EQ(s.picture.rgba, app.icon->rgba);
  // A left click does not open the menu, which leaves it to the toggle in on_tray_click.
  EXPECT_FALSE(s.menu_on_left_click);
  ASSERT_EQ(s.menu.items.size(), 2u);
  EXPECT_EQ(s.menu.items[0].id, "toggle");
  EXPECT_EQ(s.menu.items[0].label, "إظهار / إخفاء");
  EXPECT_EQ(s.menu.items[1].id, "quit");
  EXPECT_EQ(s.menu.items[1].label, "خروج");
  for (const auto& item : s.menu.items) {
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator);
  }

  // The handlers attached are the host's.
  Icon icon(app);
  // The handlers in the settings lead to on_tray_click and on_tray_menu_event: a left release
  // hides the visible window, and quit exits with 0.
  ASSERT_TRUE(s.on_icon_event && s.on_menu_event);
  s.on_icon_event(icon, click(shell::MouseButton::Left, shell::ButtonState::Up));
  EXPECT_EQ(app.window.calls, kHidden);
  s.on_menu_event(app, {"quit", {}});
  EXPECT_EQ(app.exit_code, 0);
}

TEST(BuildTray, FailsWithoutAPictureOrWhenTheTrayRefuses) {
  {
    TrayApp app;
    app.icon.reset();
    auto r = app::build_tray(app);
    EXPECT_EQ(r.error(), "the application has no default window icon");
    EXPECT_TRUE(app.recording.added.empty());
  }
  {
    TrayApp app;
    // Seven bytes no longer fill 2 by 1 pixels at four bytes each, so build_tray refuses before
    // calling the tray.
    app.icon->rgba.pop_back();
    EXPECT_EQ(app::build_tray(app).error(), "the default window icon's pixels do not match its size");
    EXPECT_TRUE(app.recording.added.empty());
  }
  {
    TrayApp app;
    // The tray's own refusal text is returned unchanged.
    app.recording.refusal = "no notification area";
    EXPECT_EQ(app::build_tray(app).error(), "no notification area");
  }
  {
    TrayApp app;
    // With no tray facility, build_tray fails too.
    app.has_tray = false;
    EXPECT_FALSE(app::build_tray(app).ok());
  }
}

TEST(TrayMenuModel, EntriesAndMenusThatCannotBeMade) {
  EXPECT_FALSE(shell::make_menu_item("", "label", true, std::nullopt).ok());
  // Labels must be valid UTF-8, and 0xC3 starts a two-byte sequence that never completes. An empty
  // id is refused, but an empty label is not.
  EXPECT_FALSE(shell::make_menu_item("id", "bad \xC3", true, std::nullopt).ok());
  EXPECT_FALSE(shell::make_menu_item("id", "label", true, std::string("\xFF")).ok());
  EXPECT_TRUE(shell::make_menu_item("id", "", true, std::nullopt).ok());

  EXPECT_FALSE(shell::make_menu({}).ok());
  auto a = *shell::make_menu_item("a", "A", true, std::nullopt);
  auto b = *shell::make_menu_item("b", "B", false, std::nullopt);
  // make_menu refuses an empty list and a repeated id, naming the id; otherwise entries keep the
  // order given.
  EXPECT_EQ(shell::make_menu({a, b, a}).error(), "two menu entries have the id \"a\"");
  auto menu = shell::make_menu({b, a});
  ASSERT_TRUE(menu.ok());
  EXPECT_EQ(menu->items[0].id, "b");
  EXPECT_EQ(menu->items[1].id, "a");
}
