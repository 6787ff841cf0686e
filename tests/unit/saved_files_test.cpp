/*
 * Tests the saved-file commands in a fresh mkdtemp folder. fs_exists and fs_delete are run against
 * files, folders, links and malformed paths. under_web_address is tested directly and through the
 * open_url command. allow_dir and scope_forms are tested as they add folders to a FileScope, both
 * as given and in canonical form. Helpers send commands through dispatch_command with a fake app
 * and check loads with FileScope::open.
 */
#include "commands/saved_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/dispatch.hpp"
#include "fakes.hpp"

using namespace tavelo;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class SavedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavelo-saved-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  void touch(const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "x";
  }
  bool loads(const shell::FileScope& scope, const std::string& rel) const {
    return scope.open(at(rel)).has_value();
  }

  fs::path root_;
};

// The page's answer to one call, as dispatch settles it.
struct Answer {
  bool ok = false;
  json value;
};
// These commands must answer before dispatch_command returns, since a is read right after without
// running the posted queue; the answer text is parsed as JSON.
Answer dispatch(const char* name, json args, test::FakeApp& app) {
  Answer a;
  shell::CommandCall c;
  c.name = name;
  c.payload = std::move(args);
  c.app = &app;
  c.responder = shell::Responder([&a](bool ok, std::string text) {
    a.ok = ok;
    a.value = json::parse(text);
  });
  EXPECT_TRUE(commands::dispatch_command(c));
  return a;
}

}  // namespace

TEST_F(SavedFilesTest, ExistsGivesOneFlagPerPathInOrder) {
  touch("file.txt");
  fs::create_directory(root_ / "folder");
  fs::create_symlink(root_ / "gone.txt", root_ / "dangling");
  fs::create_symlink(root_ / "file.txt", root_ / "link");
  // An empty list gives an empty array.
  EXPECT_EQ(commands::fs_exists({}), json::array());
  // One flag per path, in the given order and with duplicates kept. A folder counts, and so does a
  // link to a file, since it is followed. An empty path, a missing file, a dangling link and a
  // path through a file do not.
  EXPECT_EQ(commands::fs_exists({at("file.txt"), at("folder"), "", at("missing"), at("file.txt"),
                                 at("dangling"), at("link"), at("file.txt/below")}),
            json({true, true, false, false, true, false, true, false}));
  // The system would look at a shorter path than the one asked about.
  EXPECT_EQ(commands::fs_exists({at("file.txt") + std::string("\0x", 2)}), json({false}));
}

TEST_F(SavedFilesTest, DeleteTakesReadOnlyFilesAndRefusesFoldersAndNothing) {
  touch("read-only.txt");
  // Mode 0444 removes write permission from the file, but POSIX deletion depends on the folder's
  // permissions, so the file still goes.
  ASSERT_EQ(::chmod(at("read-only.txt").c_str(), 0444), 0);
  auto deleted = commands::fs_delete(at("read-only.txt"));
  ASSERT_TRUE(deleted) << deleted.error();
  // A successful delete answers JSON null.
  EXPECT_EQ(*deleted, json(nullptr));
  EXPECT_FALSE(fs::exists(root_ / "read-only.txt"));

  touch("folder/inside.txt");
  struct Case {
    std::string path, text;
  } cases[] = {
      {at("folder"), "Is a directory (os error 21)"},
      {at("read-only.txt"), "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {at("folder/inside.txt") + std::string("\0", 1), "Invalid argument (os error 22)"},
  };
  // Errors come back as "text (os error N)". Deleting a folder gives 21, the already deleted file
  // and the empty path give 2, and a path with an embedded NUL gives 22.
  for (const auto& c : cases) {
    auto r = commands::fs_delete(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.text) << c.path;
  }
  // The folder and its file survive the refused delete.
  EXPECT_TRUE(fs::exists(root_ / "folder/inside.txt"));
}

TEST(OpenUrl, OnlyAddressesUnderTheServiceAddressPassByteForByte) {
  const std::string_view address = config::app_config().web_address;
  // The cases below assume this configured address.
  ASSERT_EQ(address, "https://notes.qorva.com/");
  struct Case {
    std::string url;
    bool passes;
  } cases[] = {
      {"https://notes.qorva.com/", true},
      {"https://notes.qorva.com/help?x=1#a", true},
      {"HTTPS://notes.qorva.com/", false},
      {"https://Notes.qorva.com/", false},
      {" https://notes.qorva.com/", false},
      {"http://notes.qorva.com/", false},
      {"https://notes.qorva.com", false},  // cut short
      {"https://notes.qorva.com.evil.example/", false},
      {"https://notes.qorva.co", false},
      {"", false},
  };
  // under_web_address accepts only a URL that starts with the address byte for byte, trailing
  // slash included. Changed letter case in the scheme or host, a leading space, http, the address
  // without its slash, a longer host and a shorter one all fail.
  for (const auto& c : cases) EXPECT_EQ(commands::under_web_address(c.url, address), c.passes) << c.url;
}

TEST(OpenUrl, AnAddressElsewhereIsBlockedThroughTheCommand) {
  test::FakeApp app;
  for (const char* url : {"https://notes.qorva.co", "file:///etc/passwd", "HTTPS://NOTES.QORVA.COM/"}) {
    // open_url answers "blocked" as a failure for each URL outside the address.
    auto a = dispatch("open_url", {{"url", url}}, app);
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.value, "blocked") << url;
  }
}

TEST_F(SavedFilesTest, AllowDirWorksForAFolderThatIsMadeLater) {
  test::FakeApp app;
  // allow_dir accepts a folder that does not exist yet and answers null.
  auto a = dispatch("allow_dir", {{"path", at("chosen/later")}}, app);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, json(nullptr));
  EXPECT_FALSE(fs::exists(root_ / "chosen/later"));  // not created
  touch("chosen/later/a.png");
  touch("chosen/later/deep/er/b.mp4");
  touch("chosen/sibling.txt");
  touch("chosen/later-not.txt");
  // Files made later below it load at any depth.
  EXPECT_TRUE(loads(app.scope, "chosen/later/a.png"));
  EXPECT_TRUE(loads(app.scope, "chosen/later/deep/er/b.mp4"));
  // A sibling file, and one whose name merely starts with "later", do not load.
  EXPECT_FALSE(loads(app.scope, "chosen/sibling.txt"));
  EXPECT_FALSE(loads(app.scope, "chosen/later-not.txt"));
}

TEST_F(SavedFilesTest, AllowDirKeepsTheFolderItResolvedAtTheTimeThroughALink) {
  // The page's folder reached through a link; the link later points
  // elsewhere. Files where it pointed stay loadable (the canonical form),
  // and so do those at the new place (the form as received).
  fs::create_directories(root_ / "first");
  fs::create_directories(root_ / "second");
  fs::create_directory_symlink(root_ / "first", root_ / "via");
  shell::FileScope scope;
  ASSERT_TRUE(commands::allow_dir(scope, at("via/not-yet")));
  // Re-pointing the link to second means only the form as written now leads there.
  fs::remove(root_ / "via");
  fs::create_directory_symlink(root_ / "second", root_ / "via");
  touch("first/not-yet/old.txt");
  touch("second/not-yet/new.txt");
  touch("first/other.txt");
  EXPECT_TRUE(loads(scope, "first/not-yet/old.txt"));
  EXPECT_TRUE(loads(scope, "second/not-yet/new.txt"));
  // Only not-yet was allowed, not the link's whole target.
  EXPECT_FALSE(loads(scope, "first/other.txt"));
}

TEST_F(SavedFilesTest, ScopeFormsAreTheFolderRebuiltAndItsCanonicalForm) {
  fs::create_directories(root_ / "real/sub");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  // canonical also resolves any links in the temporary root itself, so the expected resolved form
  // starts from it.
  std::string real = fs::canonical(root_).string() + "/real";
  // The first form is rebuilt lexically, dropping the doubled slash, the "." and the trailing
  // slash; the second resolves the link to real.
  EXPECT_EQ(commands::scope_forms(at("link") + "//sub/./"),
            (std::vector<std::string>{at("link/sub"), real + "/sub"}));
  // A ".." after a missing part is kept as written in both forms; only the existing prefix up to
  // link is replaced in the resolved one.
  EXPECT_EQ(commands::scope_forms(at("link/missing/../x")),
            (std::vector<std::string>{at("link/missing/../x"), real + "/missing/../x"}));
  // Only one form when both agree.
  EXPECT_EQ(commands::scope_forms("/"), std::vector<std::string>{"/"});
}

TEST_F(SavedFilesTest, AllowDirRefusesWhatNamesNoFolderOfItsOwn) {
  touch("cwd/file.txt");
  std::string before = fs::current_path().string();
  // The working folder is moved into cwd, so the relative paths below would name real folders.
  fs::current_path(root_ / "cwd");
  shell::FileScope scope;
  // Empty, ".", a relative name, "./" and an absolute path with an embedded NUL followed by "/.."
  // are all refused.
  for (std::string path : {std::string(""), std::string("."), std::string("cwd"), std::string("./"),
                           at("cwd") + std::string("\0/..", 4)}) {
    auto r = commands::allow_dir(scope, path);
    ASSERT_FALSE(r) << path;
    // rfind at position 0 checks that the error starts with the absolute-folders text.
    EXPECT_EQ(r.error().rfind("the local-file scope takes only absolute folders", 0), 0u) << r.error();
  }
  // None of the refused calls added the working folder.
  EXPECT_FALSE(loads(scope, "cwd/file.txt"));
  // Puts the working folder back for the tests that follow.
  fs::current_path(before);
}
