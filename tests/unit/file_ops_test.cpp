/*
 * Checks the bounded reader and the opener of os/file_ops against a temporary folder holding a
 * regular file, a folder, a FIFO, a link to the file and a dangling link. SetUp builds that tree
 * afresh for each test, and TearDown removes it. One table test maps path kind, link policy and
 * size cap to the outcome read_regular_file reports. A second test follows an open descriptor
 * while its file is renamed and then deleted.
 */
#include "os/file_ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace tavelo;
namespace fs = std::filesystem;
using os::BoundedRead;

namespace {

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so the template must be a writable buffer; root_ then
    // takes the name it made.
    std::string tmpl = (fs::temp_directory_path() / "tavelo-read-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::ofstream(root_ / "file") << "content";
    fs::create_directory(root_ / "folder");
    // A FIFO that no test ever opens for writing, so the pipe case proves the open does not wait
    // for a writer.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root_ / "file", root_ / "link");
    // "gone" is never created, so this link points at nothing.
    fs::create_symlink(root_ / "gone", root_ / "dangling");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(Reader, ReadsOnlyRegularFilesAndNeverBlocks) {
  struct Case {
    std::string path;
    os::Links links;
    std::uint64_t cap;
    BoundedRead::Outcome want;
  } cases[] = {
      {at("file"), os::Links::Follow, os::kNoCap, BoundedRead::Ok},
      {at("file"), os::Links::Follow, 7, BoundedRead::Ok},
      {at("file"), os::Links::Follow, 6, BoundedRead::TooLarge},
      {at("link"), os::Links::Follow, os::kNoCap, BoundedRead::Ok},
      {at("link"), os::Links::Refuse, os::kNoCap, BoundedRead::Failed},
      {at("missing"), os::Links::Follow, os::kNoCap, BoundedRead::Missing},
      {at("dangling"), os::Links::Follow, os::kNoCap, BoundedRead::Missing},
      {at("folder"), os::Links::Follow, os::kNoCap, BoundedRead::NotRegular},
      // No writer: an open that waited for one would never return.
      {at("pipe"), os::Links::Follow, os::kNoCap, BoundedRead::NotRegular},
      // Endless: a reader that took it would never stop.
      {"/dev/zero", os::Links::Follow, os::kNoCap, BoundedRead::NotRegular},
      {at("file") + std::string(1, '\0') + "x", os::Links::Follow, os::kNoCap, BoundedRead::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = os::read_regular_file(c.path, c.cap, c.links);
    EXPECT_EQ(r.outcome, c.want);
    // Bytes come back only on Ok, and error text only on Failed.
    EXPECT_EQ(r.bytes, c.want == BoundedRead::Ok ? "content" : "");
    EXPECT_EQ(r.error.empty(), c.want != BoundedRead::Failed) << r.error;
  }
}

TEST_F(Reader, TheOpenFileIsNamedWhereItIsNowNotWhereItWasOpened) {
  // Opened through the link, so the path reported for the descriptor is the canonical target, not
  // the link.
  auto opened = os::open_regular_file(at("link"));
  ASSERT_EQ(opened.outcome, os::OpenedFile::Ok);
  EXPECT_EQ(opened.size, 7u);
  EXPECT_EQ(os::open_file_path(opened.fd.get()), fs::canonical(root_ / "file").string());
  // Moved after the open: the descriptor still knows the file.
  fs::rename(root_ / "file", root_ / "folder" / "moved");
  EXPECT_EQ(os::open_file_path(opened.fd.get()), fs::canonical(root_ / "folder" / "moved").string());
  // Deleted: it is nowhere, even under a name that looks like the old one.
  fs::remove(root_ / "folder" / "moved");
  EXPECT_EQ(os::open_file_path(opened.fd.get()), std::nullopt);
}

}  // namespace
