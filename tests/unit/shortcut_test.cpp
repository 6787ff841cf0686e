/*
 * Checks how the global shortcut is registered. At start the app registers the stored combination
 * or the default. The set_shortcut command releases, registers, falls back to the default on
 * refusal, and stores only a combination that registered. FakeShortcuts records each call and
 * refuses the combinations listed in taken, and the Shortcuts fixture gives the commands a real
 * key-value folder. The later tests drive the same command through dispatch, where answers arrive
 * through posted tasks that the test must run.
 */
#include "app/shortcut.hpp"
#include "commands/shortcut.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/kv.hpp"
#include "fakes.hpp"
#include "kv_fixture.hpp"

using namespace tavelo;
using nlohmann::json;

namespace {

// Writes modifiers in the fixed order Ctrl, Alt, Shift whatever the bits, then the key:
// kModCtrl|kModShift with KeyN gives "Ctrl+Shift+KeyN", the form kDefault and taken use.
std::string name(const shell::Shortcut& s) {
  std::string out;
  if (s.modifiers & shell::kModCtrl) out += "Ctrl+";
  if (s.modifiers & shell::kModAlt) out += "Alt+";
  if (s.modifiers & shell::kModShift) out += "Shift+";
  return out + s.key;
}

// Records what the host asks of the system; refuses what it is told to.
class FakeShortcuts final : public shell::Facility, public shell::ShortcutRegistry {
 public:
  std::vector<std::string> calls;
  std::set<std::string> taken;  // combinations "another program" holds
  bool unregister_fails = false;

  std::string_view name() const override { return "global-shortcut"; }
  Result<void> init(shell::App&) override { return {}; }
  Result<void> register_shortcut(const shell::Shortcut& s) override {
    calls.push_back("register " + ::name(s));
    // The call is recorded before the refusal check, so a refused attempt still shows in calls.
    if (taken.contains(::name(s))) return fail(::name(s) + " is held elsewhere");
    return {};
  }
  Result<void> unregister_all() override {
    calls.push_back("unregister");
    if (unregister_fails) return fail("cannot release");
    return {};
  }
};

using Calls = std::vector<std::string>;
const std::string kDefault = "register Ctrl+Shift+KeyN";

class Shortcuts : public test::KvFolder {
 protected:
  std::optional<std::string> dir() const { return app_dir.string(); }
  std::optional<std::string> stored() const { return commands::kv_read(dir(), "shortcut"); }
  void store(std::string_view text) { ASSERT_TRUE(commands::kv_write(dir(), "shortcut", text)); }

  // The command's answer: null, or the failure text.
  json set(const std::string& accel) {
    auto r = commands::set_shortcut(shortcuts, dir(), accel);
    // Success yields the command's JSON (null here) and failure its error string wrapped as JSON,
    // so both compare with one EXPECT_EQ.
    return r ? *r : json(r.error());
  }
  std::string in_use(const std::string& why) { return std::string(commands::kShortcutInUse) + why; }

  FakeShortcuts shortcuts;
};

}  // namespace

TEST_F(Shortcuts, AtStartTheStoredShortcutOrElseTheDefaultIsRegistered) {
  struct Case {
    std::optional<std::string> stored;
    std::set<std::string> taken;
    Calls calls;
  } cases[] = {
      {std::nullopt, {}, {kDefault}},
      {"Ctrl+Alt+K", {}, {"register Ctrl+Alt+KeyK"}},
      {"Shift+F5", {}, {"register Shift+F5"}},
      // unusable texts are left for the settings to show
      {"ctrl+alt+k", {}, {kDefault}},
      {"Ctrl+ContextMenu", {}, {kDefault}},
      {"", {}, {kDefault}},
      // refused: the default once more, and no further
      {"Ctrl+Alt+K", {"Ctrl+Alt+KeyK"}, {"register Ctrl+Alt+KeyK", kDefault}},
      {"Ctrl+Alt+K", {"Ctrl+Alt+KeyK", "Ctrl+Shift+KeyN"}, {"register Ctrl+Alt+KeyK", kDefault}},
      {std::nullopt, {"Ctrl+Shift+KeyN"}, {kDefault, kDefault}},
      {"Ctrl+Shift+N", {"Ctrl+Shift+KeyN"}, {kDefault, kDefault}},
  };
  // Stored texts become key names on registration, so Ctrl+Alt+K registers Ctrl+Alt+KeyK while
  // Shift+F5 keeps F5. When the first attempt is refused the default is tried exactly once more,
  // even when the first attempt was the default itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(nothing stored)"));
    // A fresh fake for each case, so calls and refusals do not carry over.
    shortcuts = FakeShortcuts{};
    shortcuts.taken = c.taken;
    // Writing "" removes the key, so a case with nothing stored does not inherit the previous
    // case's text.
    if (c.stored) store(*c.stored);
    else ASSERT_TRUE(commands::kv_write(dir(), "shortcut", ""));
    app::register_saved_shortcut(shortcuts, dir());
    // Startup never rewrites the store: even an unusable or refused text stays for the settings to
    // show.
    EXPECT_EQ(shortcuts.calls, c.calls);
    // "" removes the key: it reads back as nothing
    EXPECT_EQ(stored(), c.stored && !c.stored->empty() ? c.stored : std::nullopt);
  }
}

TEST_F(Shortcuts, AtStartAStoreThatCannotBeReadMeansTheDefault) {
  // A store folder given as nullopt cannot be read, yet registration still goes ahead with the
  // default.
  app::register_saved_shortcut(shortcuts, std::nullopt);
  EXPECT_EQ(shortcuts.calls, Calls{kDefault});
}

TEST_F(Shortcuts, SetRegistersAfterReleasingAndThenStores) {
  store("Ctrl+Alt+K");
  EXPECT_EQ(set("Alt+Shift+F12"), json(nullptr));
  // Storing happens only after registration succeeded, as the refusal tests below show by leaving
  // the old text in place.
  EXPECT_EQ(shortcuts.calls, (Calls{"unregister", "register Alt+Shift+F12"}));
  EXPECT_EQ(stored(), "Alt+Shift+F12");

  // The one already registered is released first, so it goes through again.
  shortcuts.calls.clear();
  EXPECT_EQ(set("Alt+Shift+F12"), json(nullptr));
  EXPECT_EQ(shortcuts.calls, (Calls{"unregister", "register Alt+Shift+F12"}));
}

TEST_F(Shortcuts, SetGoesOnWhenReleasingFails) {
  shortcuts.unregister_fails = true;
  // A failed release is not reported: the command registers and stores as if the release had
  // succeeded.
  EXPECT_EQ(set("Ctrl+1"), json(nullptr));
  EXPECT_EQ(shortcuts.calls, (Calls{"unregister", "register Ctrl+Digit1"}));
  EXPECT_EQ(stored(), "Ctrl+1");
}

TEST_F(Shortcuts, SetOfAnInvalidTextTouchesNothing) {
  store("Ctrl+Alt+K");
  // Rejected before any call: empty, a modifier alone, lowercase names, an unsupported key,
  // modifiers out of the Ctrl, Alt, Shift order, and Super.
  for (const char* text : {"", "Ctrl", "ctrl+alt+j", "Ctrl+ContextMenu", "Alt+Ctrl+J", "Super+J"}) {
    EXPECT_EQ(set(text), json(std::string(commands::kInvalidShortcut))) << text;
  }
  EXPECT_TRUE(shortcuts.calls.empty());
  EXPECT_EQ(stored(), "Ctrl+Alt+K");
}

TEST_F(Shortcuts, RefusedShortcutFallsBackToTheDefaultAndKeepsTheStore) {
  store("Ctrl+Alt+K");
  shortcuts.taken = {"Ctrl+Alt+KeyJ"};
  // The refused combination is followed by one default registration, the answer names the refusal
  // of the one asked for, and the old stored text stays.
  EXPECT_EQ(set("Ctrl+Alt+J"), json(in_use("Ctrl+Alt+KeyJ is held elsewhere")));
  EXPECT_EQ(shortcuts.calls, (Calls{"unregister", "register Ctrl+Alt+KeyJ", kDefault}));
  EXPECT_EQ(stored(), "Ctrl+Alt+K");
}

TEST_F(Shortcuts, RefusedDefaultIsTriedTwiceAndStillReportsTheFirstRefusal) {
  shortcuts.taken = {"Ctrl+Shift+KeyN"};
  EXPECT_EQ(set("Ctrl+Shift+N"), json(in_use("Ctrl+Shift+KeyN is held elsewhere")));
  // When the default itself is asked for and taken, the retry of the default also fails, the first
  // refusal is reported and nothing is stored.
  EXPECT_EQ(shortcuts.calls, (Calls{"unregister", kDefault, kDefault}));
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(Shortcuts, FailedStoreKeepsTheNewShortcutAndAnswersTheStoresText) {
  // A nullopt folder makes storing fail with "unknown path", yet the registration made before it
  // is not undone.
  EXPECT_EQ(commands::set_shortcut(shortcuts, std::nullopt, "Ctrl+Alt+K").error(), "unknown path");
  EXPECT_EQ(shortcuts.calls, (Calls{"unregister", "register Ctrl+Alt+KeyK"}));

  // The kv folder is a file: the system's own text comes back.
  shortcuts.calls.clear();
  std::filesystem::create_directories(app_dir);
  // kv_dir holds a file, so the store's folder cannot be used and the error carries the operating
  // system's error text.
  write(kv_dir, "not a folder");
  auto r = commands::set_shortcut(shortcuts, dir(), "Ctrl+Alt+L");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
  EXPECT_EQ(shortcuts.calls, (Calls{"unregister", "register Ctrl+Alt+KeyL"}));
}

// The command as the page calls it, through dispatch, on an application
// whose shortcut facility is the fake.
namespace {
class AppWithShortcuts final : public shell::App {
 public:
  FakeShortcuts* shortcuts;
  test::FakeApp base;
  AppWithShortcuts() {
    auto f = std::make_unique<FakeShortcuts>();
    shortcuts = f.get();
    facilities_.push_back(std::move(f));
    states_.emplace_back(typeid(commands::KvStore), std::make_shared<commands::KvStore>());
  }
  // Members are destroyed before the shell::App base that owns states_, so the store is cleared
  // here while base, which receives its posts, still exists.
  ~AppWithShortcuts() override { states_.clear(); }  // the store's thread posts to base
  const config::Config& config() const override { return base.config(); }
  shell::Window* get_window(std::string_view label) override { return base.get_window(label); }
  shell::FileScope& file_scope() override { return base.file_scope(); }
  const shell::Icon* default_window_icon() const override { return nullptr; }
  void open_dialog(const shell::OpenDialogOptions&, std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void post(std::function<void()> task) override { base.post(std::move(task)); }
  void exit(int) override {}
  [[noreturn]] void run(shell::EventCallback) override { std::abort(); }
};

// Sends one set_shortcut call with the given payload, then turns the posted tasks until the
// responder fires, and returns the ok flag with the parsed answer.
std::pair<bool, json> dispatch(shell::App& app, test::PostedTasks& posted, shell::Payload payload) {
  std::pair<bool, json> answer{false, json()};
  shell::CommandCall c;
  c.name = "set_shortcut";
  c.payload = std::move(payload);
  c.app = &app;
  bool settled = false;
  c.responder = shell::Responder([&](bool ok, std::string text) {
    settled = true;
    answer = {ok, json::parse(text)};
  });
  EXPECT_TRUE(commands::dispatch_command(c));
  EXPECT_TRUE(posted.run_until([&] { return settled; }));
  return answer;
}
}  // namespace

TEST_F(Shortcuts, ThePageReachesTheFacilityThroughDispatch) {
  AppWithShortcuts app;
  EXPECT_EQ(dispatch(app, app.base.posted, json{{"accel", "Ctrl+Alt+K"}}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(app.shortcuts->calls, (Calls{"unregister", "register Ctrl+Alt+KeyK"}));
  EXPECT_EQ(stored(), "Ctrl+Alt+K");

  app.shortcuts->calls.clear();
  // A missing, null or numeric accel is rejected at argument decoding, before the facility is
  // reached.
  for (json bad : {json::object(), json{{"accel", nullptr}}, json{{"accel", 5}}}) {
    auto [ok, text] = dispatch(app, app.base.posted, bad);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.get<std::string>().rfind("invalid args `accel` for command `set_shortcut`", 0), 0u) << text;
  }
  EXPECT_TRUE(app.shortcuts->calls.empty());

  // This overload reads the stored text through the app's store, so the registration shows up only
  // once posted tasks run; it registers without releasing first.
  app::register_saved_shortcut(app);  // once the store has read it
  EXPECT_TRUE(app.base.posted.run_until([&] { return !app.shortcuts->calls.empty(); }));
  EXPECT_EQ(app.shortcuts->calls, Calls{"register Ctrl+Alt+KeyK"});
}

TEST_F(Shortcuts, WithoutTheFacilityEveryShortcutIsRefused) {
  test::FakeApp app;
  auto [ok, text] = dispatch(app, app.posted, json{{"accel", "Ctrl+Alt+K"}});
  EXPECT_FALSE(ok);
  // An app with no shortcut facility answers with the in-use prefix and a fixed reason, and stores
  // nothing.
  EXPECT_EQ(text, in_use("global shortcuts are not available"));
  EXPECT_EQ(stored(), std::nullopt);
  app::register_saved_shortcut(app);  // nothing to register with, nothing fails
}

TEST(ShortcutEvents, APressTogglesTheWindowAndAReleaseDoesNothing) {
  test::FakeApp app;
  shell::ShortcutEvent event{1, {shell::kModCtrl | shell::kModShift, "KeyN"}, shell::ShortcutState::Released, {}};
  // A release is ignored; the press toggles the fake window, which starts on screen, so it is
  // hidden.
  app::on_global_shortcut(app, event);
  EXPECT_TRUE(app.window.calls.empty());
  event.state = shell::ShortcutState::Pressed;
  app::on_global_shortcut(app, event);
  EXPECT_EQ(app.window.calls, Calls{"hide"});
}
