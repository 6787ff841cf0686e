/*
 * Exercises the local-file scope behind the asset scheme. The fixture builds a temporary tree with
 * the Documents folders, a sibling whose name shares a prefix with an allowed folder, an outside
 * folder and symlinks leading out. It then registers the Documents folders through the app config.
 * Most checks turn a path into an asset URL with file_url, strip kAssetOrigin, decode it with
 * path_from_asset_url_path and ask FileScope::open for a descriptor, so encoding, decoding and the
 * scope check are tested together. Other tests cover later allow_all additions, the descriptor
 * staying bound to the checked file, the local-origin gate and the URL encoding itself.
 */
#include "shell/file_scope.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavelo::shell;

namespace {
class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs from sharing one tree, and remove_all first clears
    // anything already at that name.
    root_ = fs::temp_directory_path() / ("scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Documents/Tavelo2 starts with the same characters as Documents/Tavelo, so a plain
    // string-prefix comparison would admit it; the tests expect it refused.
    for (auto d : {"Documents/Tavelo/Files/a", "Documents/تافيلو/x", "Documents/Tavelo2", "elsewhere"})
      fs::create_directories(root_ / d);
    for (auto f : {"Documents/Tavelo/Files/a/b.jpg", "Documents/تافيلو/x/c.png", "Documents/Tavelo2/s.txt",
                   "elsewhere/secret.txt"})
      std::ofstream(root_ / f) << "x";
    // Both links sit inside an allowed folder but point into elsewhere, so the scope has to judge
    // the resolved target rather than the path as written.
    fs::create_symlink(root_ / "elsewhere/secret.txt", root_ / "Documents/Tavelo/link.txt");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "Documents/Tavelo/linkdir");
    // Which Documents subfolders count comes from the app config; these tests rely on Tavelo and
    // the Arabic-named folder being among them and Tavelo2 not.
    scope_.allow_documents_folders(tavelo::config::app_config(), (root_ / "Documents").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Going through the asset URL means an encoding or decoding fault shows up as a refusal, the
  // same as a scope refusal; an empty optional from the decoder counts as not served.
  bool serves(const std::string& rel) {
    auto path = path_from_asset_url_path(file_url((root_ / rel).string()).substr(kAssetOrigin.size()));
    return path && scope_.open(*path).has_value();
  }
  // Takes the URL path as given, for hand-built percent-encoded inputs that file_url would never
  // produce.
  bool serves_url_path(const std::string& url_path) {
    auto path = path_from_asset_url_path(url_path);
    return path && scope_.open(*path).has_value();
  }

  fs::path root_;
  FileScope scope_;
};
}  // namespace

TEST_F(FileScopeTest, ServesFilesBeneathTheScopeFolders) {
  EXPECT_TRUE(serves("Documents/Tavelo/Files/a/b.jpg"));
  EXPECT_TRUE(serves("Documents/تافيلو/x/c.png"));
  // The dot-dot is resolved before the check, so a path that leaves Files and comes back into it
  // is served.
  EXPECT_TRUE(serves("Documents/Tavelo/Files/../Files/a/b.jpg"));  // stays inside
}

TEST_F(FileScopeTest, RefusesEveryWayOut) {
  EXPECT_FALSE(serves("Documents/Tavelo/../Tavelo2/s.txt"));
  EXPECT_FALSE(serves("Documents/Tavelo2/s.txt"));  // a sibling sharing the prefix
  EXPECT_FALSE(serves("elsewhere/secret.txt"));
  EXPECT_FALSE(serves("Documents/Tavelo/link.txt"));  // a link pointing outside
  EXPECT_FALSE(serves("Documents/Tavelo/linkdir/secret.txt"));
  EXPECT_FALSE(serves("Documents/Tavelo/missing.txt"));
  EXPECT_FALSE(serves("Documents/Tavelo/Files"));  // a folder is not a file
  ASSERT_EQ(::mkfifo((root_ / "Documents/Tavelo/pipe").c_str(), 0600), 0);
  EXPECT_FALSE(serves("Documents/Tavelo/pipe"));  // would block the reader
  // base is the encoded temporary root without the origin, so the hand-built paths below start
  // from a real location.
  std::string base = file_url(root_.string()).substr(kAssetOrigin.size());
  // Percent-encoded dots, in either letter case, must not decode into a step out of the scope.
  EXPECT_FALSE(serves_url_path(base + "/Documents/Tavelo/%2E%2E/%2e%2e/elsewhere/secret.txt"));
  // Encoded slashes mixed with encoded and plain dots must not either.
  EXPECT_FALSE(serves_url_path(base + "/Documents/Tavelo/Files/%2E%2E%2F%2E%2E%2F..%2Felsewhere/secret.txt"));
  // A path without a leading slash is not absolute and gets no file.
  EXPECT_FALSE(serves_url_path("relative/path"));
  // An encoded NUL would let the system see a shorter path ending in b.jpg, so the whole request
  // is refused instead of serving that file.
  EXPECT_FALSE(serves_url_path(base + "/Documents/Tavelo/Files/a/b.jpg%00.png"));
}

TEST_F(FileScopeTest, ServesTheFileItCheckedFromTheOpenDescriptor) {
  std::ofstream(root_ / "Documents/Tavelo/inside.txt") << "inside";
  fs::create_symlink(root_ / "Documents/Tavelo/inside.txt", root_ / "Documents/تافيلو/to-inside.txt");
  // A link in one allowed folder to a file in another is opened, because its target lies in the
  // scope.
  auto opened = scope_.open((root_ / "Documents/تافيلو/to-inside.txt").string());
  ASSERT_TRUE(opened);  // a link inside the scope to a file inside it
  // real_path reports the canonical target, not the link that was asked for.
  EXPECT_EQ(opened->real_path, fs::canonical(root_ / "Documents/Tavelo/inside.txt").string());
  // The file holds the six bytes of "inside".
  EXPECT_EQ(opened->size, 6u);
  // Whatever is put at the path now, the descriptor still reads the file
  // that was checked.
  fs::remove(root_ / "Documents/Tavelo/inside.txt");
  fs::create_symlink(root_ / "elsewhere/secret.txt", root_ / "Documents/Tavelo/inside.txt");
  char buf[16] = {};
  // pread on the kept descriptor still returns the original six bytes, though the path now names a
  // link outward.
  EXPECT_EQ(::pread(opened->fd.get(), buf, sizeof buf, 0), 6);
  EXPECT_STREQ(buf, "inside");
  // A fresh open follows the link chain out to secret.txt and is refused.
  EXPECT_FALSE(serves("Documents/تافيلو/to-inside.txt"));
}

TEST_F(FileScopeTest, AllowedFolderCountsForLaterRequests) {
  EXPECT_FALSE(serves("elsewhere/secret.txt"));
  // allow_all reports success, and the added folder counts for every open after it.
  ASSERT_TRUE(scope_.allow_all({(root_ / "elsewhere").string()}));
  EXPECT_TRUE(serves("elsewhere/secret.txt"));
  // link.txt resolves to elsewhere/secret.txt, which is now in scope.
  EXPECT_TRUE(serves("Documents/Tavelo/link.txt"));  // its target now lies in the scope
}

TEST(FileScopeCallers, OnlyTheLocalOriginLoadsLocalFiles) {
  EXPECT_TRUE(may_load_local_files("tavelo://localhost/index.html"));
  EXPECT_FALSE(may_load_local_files("http://127.0.0.1:8000/page.html"));
  EXPECT_FALSE(may_load_local_files("tavelo://localhost.example/"));
  EXPECT_FALSE(may_load_local_files(""));
}

TEST(FileUrl, EncodesEveryByteButPathCharacters) {
  // file_url percent-encodes each UTF-8 byte of non-ASCII names and reserved characters such as
  // space, # and ?, while keeping slashes, ASCII letters and dots.
  EXPECT_EQ(file_url("/home/u/Documents/تافيلو/a b#?.png"),
            "tavelo-asset://localhost/home/u/Documents/%D8%AA%D8%A7%D9%81%D9%8A%D9%84%D9%88/a%20b%23%3F.png");
  // Decoding stops at the query part and turns %20, %23 and %3F back into their characters.
  EXPECT_EQ(*path_from_asset_url_path("/home/u/a%20b%23%3F.png?query"), "/home/u/a b#?.png");
}
