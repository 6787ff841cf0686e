/*
 * Checks that the desktop entry writer produces text which a key-file reader and an argv parser
 * hand back unchanged, and that the setup hook writes the identity and autostart entries, installs
 * the embedded notification icon and runs the shortcut and tray steps in that order. read_back
 * plays the desktop's part: it parses the entry with GLib and splits Exec as launchers do. The
 * Setup fixture points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary folder. Every file
 * the hook writes therefore lands under g_root, and the fake steps look there to see what already
 * exists when they run.
 */
#include "app/setup.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "os/linux/desktop_entry.hpp"
#include "shell/autostart.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_scope.hpp"
#include "shell/notifications.hpp"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

// What a desktop reads back from an entry: the key file's value, then Exec
// split the way launchers split it.
struct ReadBack {
  std::string name;
  std::optional<std::string> icon;
  std::vector<std::string> exec;
};

ReadBack read_back(const std::string& text) {
  GKeyFile* kf = g_key_file_new();
  // EXPECT is used rather than ASSERT because gtest's fatal assertions only compile in functions
  // returning void, and this one returns a ReadBack.
  EXPECT_TRUE(g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
  auto get = [&](const char* key) -> std::optional<std::string> {
    gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
    if (!v) return std::nullopt;
    std::string out(v);
    g_free(v);
    return out;
  };
  ReadBack r{get("Name").value_or(""), get("Icon"), {}};
  std::string exec = get("Exec").value_or(""), expanded;
  // Undoes the %% escape: each doubled percent becomes one, and any other % is a field code that
  // should not have reached the file. The tests' "%u" argument therefore comes back as "%u" only
  // if the writer wrote it as "%%u".
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '%') {
      EXPECT_EQ(exec[i + 1], '%') << "a field code in " << exec;
      ++i;
    }
    expanded += exec[i];
  }
  gchar** argv = nullptr;
  // Removes the quoting the writer added, so a path with spaces, quotes, backslashes or $ comes
  // back as one argument.
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) << exec;
  for (gchar** a = argv; a && *a; ++a) r.exec.emplace_back(*a);
  g_strfreev(argv);
  g_key_file_free(kf);
  return r;
}

TEST(DesktopEntry, ValuesReadBackUnchanged) {
  // Each path tests one hazard for the Exec and Icon values: spaces, a literal percent, shell
  // quote and escape characters, shell operators and globs, edge spaces, control characters, and
  // text outside Latin script.
  const std::vector<std::string> paths = {
      "/usr/bin/tavelo",
      "/home/ana maría/apps/tavelo",
      "/opt/100% notes/tavelo",
      "/tmp/a\"b'c\\d$e`f/tavelo",
      "/tmp/semi;colon&amp|pipe (1)/#~*?<>",
      " /tmp/lead and trail ",
      "/tmp/line\nbreak\ttab",
      "/tmp/تافيلو/😀",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    os::DesktopEntry e{"Tavelio", {path, "--flag", "%u"}, path + "/toast-icon.png", "com.qorva.notes", true};
    auto text = os::desktop_entry_text(e);
    auto back = read_back(text);
    EXPECT_EQ(back.name, "Tavelio");
    EXPECT_EQ(back.icon, path + "/toast-icon.png");
    EXPECT_EQ(back.exec, (std::vector<std::string>{path, "--flag", "%u"}));
    // One line per key: no value broke out of its line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
  }
}

TEST(DesktopEntry, PlainEntryAndItsOptionalKeys) {
  // With every field set the entry has exactly seven lines, the header and six keys, which is the
  // count the round-trip test checks.
  EXPECT_EQ(os::desktop_entry_text({"Tavelio", {"/usr/bin/tavelo"}, "/d/toast-icon.png", "com.qorva.notes", true}),
            "[Desktop Entry]\nType=Application\nName=Tavelio\nExec=/usr/bin/tavelo\n"
            "Icon=/d/toast-icon.png\nStartupWMClass=com.qorva.notes\nNoDisplay=true\n");
  // An absent icon or window class drops its key, and NoDisplay false writes no NoDisplay line at
  // all.
  EXPECT_EQ(os::desktop_entry_text({"Tavelo", {"/usr/bin/tavelo"}, std::nullopt, std::nullopt, false}),
            "[Desktop Entry]\nType=Application\nName=Tavelo\nExec=/usr/bin/tavelo\n");
  // Bytes that are not UTF-8 cannot be in the file.
  auto text = os::desktop_entry_text({"Tavelio", {"/tmp/\xff\xfe/tavelo"}, "/tmp/\xff/i.png", std::nullopt, false});
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  // One invalid byte becomes one U+FFFD, whose UTF-8 encoding is EF BF BD.
  EXPECT_EQ(read_back(text).icon, "/tmp/\xEF\xBF\xBD/i.png");
}

// ---- the setup hook -------------------------------------------------------

std::vector<std::string> g_steps;
// The fake steps are plain functions with no captures, so they reach the temporary root and the
// failure switch through these globals, which SetUp resets.
bool g_tray_fails = false;
fs::path g_root;

// Records its turn and adds a marker if the identity entry is not yet on disk, so an expected list
// of just {shortcut, tray} proves the entry was written first.
void fake_shortcut(shell::App&) {
  // The identity is in place before the shortcut step.
  g_steps.push_back("shortcut");
  if (!fs::exists(g_root / "data/applications/com.qorva.notes.desktop")) g_steps.push_back("(no identity yet)");
}

// Does the same check for the autostart entry, then fails on g_tray_fails; its error text is what
// run_setup is expected to return.
Result<void> fake_tray(shell::App&) {
  g_steps.push_back("tray");
  if (!fs::exists(g_root / "config/autostart/com.qorva.notes.desktop")) g_steps.push_back("(no autostart yet)");
  if (g_tray_fails) return fail("no tray icon: the tray is gone");
  return {};
}

// Keeps every notification instead of sending it, so tests can read the app name, sender id and
// icon path that the Notifications facility filled in.
class RecordingService final : public os::NotificationService {
 public:
  explicit RecordingService(std::vector<os::SystemNotification>& sent) : sent_(sent) {}
  Result<void> send(const os::SystemNotification& n) override {
    sent_.push_back(n);
    return {};
  }

 private:
  std::vector<os::SystemNotification>& sent_;
};

class SetupApp final : public shell::App {
 public:
  explicit SetupApp(std::vector<os::SystemNotification>& sent) {
    facilities_.push_back(std::make_unique<shell::StartAtLogin>(std::vector<std::string>{}));
    facilities_.push_back(std::make_unique<shell::Notifications>(std::make_unique<RecordingService>(sent)));
    // Facilities are initialised in push order against this app; a failed init fails the test
    // rather than passing unnoticed.
    for (auto& f : facilities_) EXPECT_TRUE(f->init(*this));
  }
  const config::Config& config() const override { return config::app_config(); }
  shell::Window* get_window(std::string_view) override { return nullptr; }
  shell::FileScope& file_scope() override { return scope_; }
  const shell::Icon* default_window_icon() const override { return nullptr; }
  void open_dialog(const shell::OpenDialogOptions&, std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void exit(int) override {}
  [[noreturn]] void run(shell::EventCallback) override { std::abort(); }

 private:
  shell::FileScope scope_;
};

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavelo-setup-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's own buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    g_root = tmpl;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = getenv(name);
      // Saves each variable, or its absence, so TearDown can restore or unset it and later tests
      // see the original environment.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    g_steps.clear();
    g_tray_fails = false;
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(g_root);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path icon() const { return g_root / "data/com.qorva.notes/toast-icon.png"; }
  std::vector<os::SystemNotification> sent;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Setup, RunsEveryStepInOrderAndNotificationsCarryTheIdentity) {
  SetupApp app(sent);
  fs::create_directories(icon().parent_path());
  // A non-empty stale file, so the comparison below proves the hook overwrites it with the
  // embedded icon rather than keeping what is there.
  std::ofstream(icon()) << "an older picture, longer than nothing";

  ASSERT_TRUE(app::run_setup(app, {&fake_shortcut, &fake_tray}));
  EXPECT_EQ(g_steps, (std::vector<std::string>{"shortcut", "tray"}));

  auto png = shell::embedded_notification_icon();
  EXPECT_EQ(read(icon()), std::string(reinterpret_cast<const char*>(png.data()), png.size()));
  EXPECT_EQ(read_back(read(g_root / "data/applications/com.qorva.notes.desktop")).icon, icon().string());
  EXPECT_EQ(read_back(read(g_root / "config/autostart/com.qorva.notes.desktop")).exec.size(), 1u);

  // An empty title and a two-line body pass through unchanged; the facility adds the name, the
  // sender id and the installed icon path.
  ASSERT_TRUE(app.facility<shell::Notifications>()->show({"", "line one\nline two"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].app_name, "Tavelio");
  EXPECT_EQ(sent[0].sender_id, "com.qorva.notes");
  EXPECT_EQ(sent[0].icon_path, icon().string());
  EXPECT_EQ(sent[0].title, "");
  EXPECT_EQ(sent[0].body, "line one\nline two");
}

TEST_F(Setup, OnlyTheTrayCanStopIt) {
  // The application-data folder cannot be made: a file is in its way.
  fs::create_directories(g_root / "data");
  // A regular file sits where the identifier's data folder should be, so writing the icon fails.
  std::ofstream(g_root / "data/com.qorva.notes") << "in the way";
  g_tray_fails = true;
  SetupApp app(sent);

  // The failed icon write does not stop the hook: both steps still run, and the result carries
  // only the tray's error.
  auto r = app::run_setup(app, {&fake_shortcut, &fake_tray});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray icon: the tray is gone");
  EXPECT_EQ(g_steps, (std::vector<std::string>{"shortcut", "tray"}));
  // The identity still names the icon that could not be written.
  EXPECT_EQ(read_back(read(g_root / "data/applications/com.qorva.notes.desktop")).icon, icon().string());

  // A picture that is not there is not offered to the notification server.
  ASSERT_TRUE(app.facility<shell::Notifications>()->show({"t", "b"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].icon_path, std::nullopt);
}

}  // namespace
