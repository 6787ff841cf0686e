/*
 * Tests shell::DropInbox, which holds paths dropped on the window until a file chooser opened by
 * the page script asks for them. offer keeps only absolute paths to existing files and folders, in
 * order, and starts a new offer under a fresh chooser_type token. choose hands the paths over once
 * to a chooser asking for exactly that token. It answers Cancel for a wrong token, a second claim,
 * or an offer past kChooseWithin, and NotOurs for choosers asking for other types. The clock is
 * the fixture's now_, so tests move time by hand.
 */
#include "shell/drop_inbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavelo;
using shell::DropInbox;
using Choice = DropInbox::Choice;

namespace {

class DropInboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Appending the process id gives each test run its own folder, and SetUp clears any folder
    // left from an earlier run.
    root_ = fs::temp_directory_path() / ("drop-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "a.txt") << "a";
    std::ofstream(root_ / "b.md") << "b";
    ::mkfifo((root_ / "pipe").c_str(), 0600);
    fs::create_symlink(root_ / "a.txt", root_ / "link");
    fs::create_symlink(root_ / "gone", root_ / "dangling");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string path(const std::string& name) { return (root_ / name).string(); }
  // Offers an ordinary type next to the token, so the match must find the token inside a list.
  Choice choose_offered() { return inbox_.choose({"text/plain", inbox_.chooser_type()}); }

  fs::path root_;
  DropInbox::Clock::time_point now_{};
  // The inbox reads time only through this lambda, so adding to now_ moves its clock.
  DropInbox inbox_{[this] { return now_; }};
};

TEST_F(DropInboxTest, KeepsFilesAndFoldersInOrderAndNothingElse) {
  std::vector<std::string> dropped = {path("b.md"), path("pipe"), path("folder"), path("gone"),
                                      path("dangling"), "relative.txt", path("link"), path("a.txt")};
  EXPECT_TRUE(inbox_.carries_files(dropped));
  // Of eight paths, 4 are kept: b.md, folder, link (a link to an existing file) and a.txt. The
  // pipe, the missing "gone", the dangling link and the relative path are dropped, and the kept
  // ones stay in drop order.
  ASSERT_EQ(inbox_.offer(dropped), 4u);
  Choice c = choose_offered();
  EXPECT_EQ(c.kind, Choice::Select);
  EXPECT_EQ(c.paths, (std::vector<std::string>{path("b.md"), path("folder"), path("link"), path("a.txt")}));

  std::vector<std::string> nothing = {path("pipe"), path("gone"), "a.txt"};
  EXPECT_FALSE(inbox_.carries_files(nothing));
  EXPECT_FALSE(inbox_.carries_files({}));
  EXPECT_EQ(inbox_.offer(nothing), 0u);
  // With nothing kept, no offer is open and the token is empty.
  EXPECT_EQ(inbox_.chooser_type(), "");
}

TEST_F(DropInboxTest, TheScriptsChooserGetsTheDropOnceAndOthersAreLeftAlone) {
  ASSERT_EQ(inbox_.offer({path("a.txt")}), 1u);
  std::string type = inbox_.chooser_type();
  // The token must start with kChooserType, followed by a part that changes per offer.
  ASSERT_EQ(type.rfind(DropInbox::kChooserType, 0), 0u);
  // The engine lower-cases the types a chooser asks for.
  for (char ch : type) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << type;

  // The page's own choosers get the usual dialog, also while a drop is on offer.
  EXPECT_EQ(inbox_.choose({}).kind, Choice::NotOurs);
  EXPECT_EQ(inbox_.choose({"image/png", "text/plain"}).kind, Choice::NotOurs);
  // A guessed token opens nothing and spends nothing.
  EXPECT_EQ(inbox_.choose({std::string(DropInbox::kChooserType) + "0123"}).kind, Choice::Cancel);
  // The bare prefix, or the prefix with a guessed suffix, is answered with Cancel. The real offer
  // is left in place, as the next choose shows.
  EXPECT_EQ(inbox_.choose({std::string(DropInbox::kChooserType)}).kind, Choice::Cancel);

  Choice c = inbox_.choose({type});
  EXPECT_EQ(c.kind, Choice::Select);
  EXPECT_EQ(c.paths, std::vector<std::string>{path("a.txt")});
  // Once claimed, the offer is gone, and the same token is answered with Cancel.
  EXPECT_EQ(inbox_.choose({type}).kind, Choice::Cancel) << "a second chooser gets nothing";
}

TEST_F(DropInboxTest, ANewDropOrTimeEndsTheOffer) {
  ASSERT_EQ(inbox_.offer({path("a.txt")}), 1u);
  std::string first = inbox_.chooser_type();
  ASSERT_EQ(inbox_.offer({path("b.md")}), 1u);
  // Each offer gets a new token, and the earlier token stops working.
  EXPECT_NE(inbox_.chooser_type(), first);
  EXPECT_EQ(inbox_.choose({first}).kind, Choice::Cancel);
  EXPECT_EQ(choose_offered().paths, std::vector<std::string>{path("b.md")});

  ASSERT_EQ(inbox_.offer({path("a.txt")}), 1u);
  // Exactly kChooseWithin after the offer is already too late.
  now_ += DropInbox::kChooseWithin;
  EXPECT_EQ(choose_offered().kind, Choice::Cancel);

  // A drop of nothing that counts ends the one before.
  ASSERT_EQ(inbox_.offer({path("a.txt")}), 1u);
  std::string stale = inbox_.chooser_type();
  // An offer that keeps nothing still clears the earlier offer, so its token is answered with
  // Cancel.
  EXPECT_EQ(inbox_.offer({path("pipe")}), 0u);
  EXPECT_EQ(inbox_.choose({stale}).kind, Choice::Cancel);
}

}  // namespace
