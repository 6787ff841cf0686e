/*
 * Tests the key-file form of os::DataProtection. Each new_run opens a fresh instance over the same
 * app-data folder, the way a later run of the program would. protect seals a text with the key in
 * keys/user.key and unprotect opens it again, answering nullopt for anything it did not seal
 * whole. The tests cover file modes, sharing a key made by another instance, refusal of unusable
 * key files, and closing up a key file that others could read.
 */
#include "os/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "kv_fixture.hpp"
#include "os/error_text.hpp"

using namespace tavelo;
namespace fs = std::filesystem;

namespace {

// Without a session bus the key lives in a key file in the app-data folder.
class KeyFileProtection : public test::KvFolder {
 protected:
  // Each call opens a new instance, so a test can pair one run that seals with another run that
  // opens.
  std::unique_ptr<os::DataProtection> new_run() { return os::open_user_data_protection(app_dir.string()); }
  fs::path key_file() const { return app_dir / "keys" / "user.key"; }
  // Masks st_mode to permission bits, so 0600 can be compared directly. A failed stat gives 0 and
  // never matches.
  static unsigned mode_of(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(KeyFileProtection, WhatOneRunProtectsALaterRunOpensAndOnlyThisUsersKey) {
  auto first = new_run();
  auto sealed = first->protect("the session token");
  ASSERT_TRUE(sealed) << sealed.error();
  // The sealed form must not show the plain text.
  EXPECT_EQ(sealed->find("session token"), std::string::npos);
  // Two protects of the same text differ, so equal sealed values cannot reveal equal secrets.
  EXPECT_NE(*first->protect("the session token"), *sealed) << "a fresh nonce each time";

  // The key file can be read only by its owner, and the keys folder is 0700.
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(app_dir / "keys"), 0700u);
  EXPECT_EQ(first->unprotect(*sealed), "the session token");
  EXPECT_EQ(new_run()->unprotect(*sealed), "the session token");

  // Another user's key (here: another folder's) opens nothing of ours.
  auto other = os::open_user_data_protection((root / "other").string());
  // The other folder gets a key of its own, made by this protect.
  ASSERT_TRUE(other->protect("x"));
  // Opening with a different key gives nullopt, not garbage text.
  EXPECT_EQ(other->unprotect(*sealed), std::nullopt);
}

TEST_F(KeyFileProtection, RefusesWhatItDidNotProtectWhole) {
  auto p = new_run();
  const std::string sealed = *p->protect("value");
  // XOR with 0x01 changes the lowest bit of one byte, the smallest possible change, at the place
  // each case label names.
  auto flipped = [&](std::size_t at) {
    std::string s = sealed;
    s[at] ^= 0x01;
    return s;
  };
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"nothing", ""},
      {"plain text", "value"},
      {"plain text as long as a protected form", std::string(sealed.size(), 'v')},
      {"another magic", flipped(1)},
      {"another version", flipped(4)},
      {"another key id", flipped(6)},
      {"an altered nonce", flipped(20)},
      {"an altered body", flipped(sealed.size() - 20)},
      {"an altered tag", flipped(sealed.size() - 1)},
      {"one byte short", sealed.substr(0, sealed.size() - 1)},
      {"one byte more", sealed + "x"},
      {"the header only", sealed.substr(0, 13)},
  };
  // Every case must give nullopt. The same instance still opens the untouched value afterwards.
  for (const auto& c : cases) EXPECT_EQ(p->unprotect(c.content), std::nullopt) << c.what;
  EXPECT_EQ(p->unprotect(sealed), "value");
}

TEST_F(KeyFileProtection, AKeyFileIsNeverReplacedAndOneMadeByAnotherRunIsUsed) {
  auto early = new_run();  // starts before any key exists
  auto maker = new_run();
  auto sealed = maker->protect("made first");
  ASSERT_TRUE(sealed);
  const std::string key = read(key_file());

  // early was opened before the key file existed, yet it uses the key maker wrote instead of
  // making its own.
  EXPECT_EQ(early->unprotect(*sealed), "made first");
  auto theirs = early->protect("made second");
  ASSERT_TRUE(theirs);
  // Protecting again leaves the key file's bytes as they were.
  EXPECT_EQ(read(key_file()), key);
  EXPECT_EQ(maker->unprotect(*theirs), "made second");
  // Only user.key is left in the folder; no temporary or second key file remains.
  EXPECT_EQ(names_in(app_dir / "keys"), std::set<std::string>{"user.key"});
}

TEST_F(KeyFileProtection, AnUnusableKeyFileIsKeptAndProtectingFails) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&);
    int error;
  } cases[] = {
      {"too short", [](const fs::path& p) { write(p, "short"); }, EBADMSG},
      // A pipe nobody writes to must not hold the reader.
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EPERM},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, EPERM},
      {"a link", [](const fs::path& p) { write(p.string() + ".real", "x"); fs::create_symlink(p.string() + ".real", p); },
       ELOOP},
  };
  // Each case starts from an empty app folder and puts one kind of unusable entry where user.key
  // belongs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_dir);
    fs::create_directories(key_file().parent_path());
    c.make(key_file());
    auto before = fs::symlink_status(key_file()).type();
    auto sealed = new_run()->protect("value");
    ASSERT_FALSE(sealed);
    // The error text is the operating system's text for the listed errno, so callers see the plain
    // cause.
    EXPECT_EQ(sealed.error(), os::os_error_text(c.error));
    // symlink_status looks at the entry itself, so a link counts as a link here, not as its
    // target.
    EXPECT_EQ(fs::symlink_status(key_file()).type(), before) << "left as it was";
  }
}

TEST_F(KeyFileProtection, AKeyFileOthersCouldReadIsClosedAgain) {
  auto sealed = *new_run()->protect("value");
  // Opens the key file to group and others for reading; the next run must narrow it back to 0600.
  fs::permissions(key_file(), fs::perms(0644));
  EXPECT_EQ(new_run()->unprotect(sealed), "value");
  EXPECT_EQ(mode_of(key_file()), 0600u);
}

}  // namespace
