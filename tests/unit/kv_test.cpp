/*
 * Drives the kv_set and kv_get commands through dispatch_command the way the page would, with the
 * fixture's temporary folder as app data, and then inspects the files the store leaves in kv_dir.
 * Values must read back exactly and never appear in plain form on disk. Keys are reduced to a file
 * name, and an empty value deletes. Unreadable, malformed or odd files read as absent, and
 * failures answer with the system's error text. kv_path, kv_read and kv_write are also called
 * directly, including with no app-data folder.
 */
#include "commands/kv.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "commands/dispatch.hpp"
#include "fakes.hpp"
#include "kv_fixture.hpp"
#include "os/data_protection.hpp"
#include "os/error_text.hpp"

using namespace tavelo;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Answer {
  bool ok;
  json value;  // the answer, or the rejection text
};

class KvStore : public test::KvFolder {
 protected:
  // Builds a call whose responder records the outcome, dispatches it and then pumps the posted
  // queue until the responder has fired; the answer text is JSON and is parsed here.
  Answer call(std::string name, shell::Payload payload) {
    Answer a{false, json()};
    shell::CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.app = &app;
    bool settled = false;
    c.responder = shell::Responder([&](bool ok, std::string text) {
      settled = true;
      a = {ok, json::parse(text)};
    });
    EXPECT_TRUE(commands::dispatch_command(c));
    // The store answers on its own thread, through the main loop.
    EXPECT_TRUE(app.posted.run_until([&] { return settled; }));
    return a;
  }
  Answer set(const std::string& key, const std::string& value) {
    return call("kv_set", json{{"key", key}, {"value", value}});
  }
  json get(const std::string& key) {
    auto a = call("kv_get", json{{"key", key}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  // Hands the fixture's app folder to the direct kv_ functions as the optional app-data path they
  // take.
  std::optional<std::string> app_data() const { return app_dir.string(); }

  test::FakeApp app;
};

TEST_F(KvStore, ValuesReadBackExactlyAsGivenAndAreNotStoredPlain) {
  // The values cover line breaks, quotes, backslashes, Arabic text, emoji with joiners and
  // modifiers, and JSON text that must come back as a string rather than parsed. They also include
  // surrounding spaces, an embedded NUL kept by the explicit length 10, and a 200000-byte value.
  const std::string values[] = {
      "line one\nline two\r\nthree\n",
      "she said \"yes\" and 'no'",
      R"(C:\notes\new \n is not a break)",
      "مرحبا، كيف الحال؟",
      "😀 👍🏽 🇸🇦 family: 👨‍👩‍👧",
      R"({"user":"ليلى","token":"a\"b\\c","n":[1,2.5,null]})",  // JSON text, not encoded again
      "  padded  ",
      std::string("nul\0inside", 10),
      std::string(200000, 'x'),
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.substr(0, 40));
    auto a = set("chat", v);
    ASSERT_TRUE(a.ok) << a.value;
    // A successful set answers JSON null.
    EXPECT_EQ(a.value, nullptr);
    EXPECT_EQ(get("chat"), json(v));
    std::string stored = read(kv_dir / "chat.json");
    // The raw file must not contain the value as a substring, which shows the stored form is
    // transformed.
    EXPECT_EQ(stored.find(v), std::string::npos) << "stored in the clear";
  }
  // Only the value file: no temporary file is left behind.
  EXPECT_EQ(names_in(kv_dir), std::set<std::string>{"chat.json"});
}

TEST_F(KvStore, KeysShareFilesByTheirAsciiLettersDigitsAndUnderscores) {
  struct Case {
    std::string key, file;
  } cases[] = {
      {"a-b", "ab.json"},       {"a.b", "ab.json"},     {"chat.s", "chats.json"},
      {"../x", "x.json"},       {"..\\..\\x", "x.json"}, {"", ".json"},
      {"مفتاح", ".json"},       {"a b/c:d\te", "abcde.json"}, {"Key_9٣x", "Key_9x.json"},
      {"CaSe", "CaSe.json"},
  };
  // kv_path keeps only ASCII letters, digits and underscores from the key, in order, and adds
  // .json. So both traversal keys become x.json inside kv_dir, and "a b/c:d\te" becomes
  // abcde.json. The Arabic digit in "Key_9٣x" is dropped and letter case is kept. Keys with
  // nothing left, the empty one and the Arabic word, share .json.
  for (const auto& c : cases) {
    auto path = commands::kv_path(app_data(), c.key);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (kv_dir / c.file).string()) << c.key;
  }
  ASSERT_TRUE(set("a-b", "one").ok);
  // Keys that reduce to the same name read each other's value.
  EXPECT_EQ(get("ab"), "one");
  ASSERT_TRUE(set("", "two").ok);
  EXPECT_EQ(get("مفتاح"), "two");
  ASSERT_TRUE(set("../x", "three").ok);
  EXPECT_EQ(read(kv_dir / "x.json").empty(), false);
  // The traversal key stays inside kv_dir; nothing lands in app_dir.
  EXPECT_FALSE(fs::exists(app_dir / "x.json"));
  EXPECT_EQ(names_in(kv_dir), (std::set<std::string>{"ab.json", ".json", "x.json"}));
}

TEST_F(KvStore, AbsentUntilWrittenAndAgainAfterTheEmptyValue) {
  // A key that was never written reads as null.
  EXPECT_EQ(get("chat"), nullptr);
  EXPECT_TRUE(fs::is_directory(kv_dir)) << "the read makes the folder";
  // An empty value for a key with no file answers null.
  EXPECT_EQ(set("never", "").value, nullptr);

  ASSERT_TRUE(set("chat", "v").ok);
  ASSERT_TRUE(fs::exists(kv_dir / "chat.json"));
  // The empty value removes the file, so the key reads as absent again while the folder stays.
  auto a = set("chat", "");
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(fs::exists(kv_dir / "chat.json"));
  EXPECT_EQ(get("chat"), nullptr);
  EXPECT_TRUE(fs::is_directory(kv_dir));
}

TEST_F(KvStore, PlainFileReadsAsItsTextAndTheNextWriteProtectsIt) {
  const std::string legacy = R"({"user":"ليلى","token":"t0"})";
  write(kv_dir / "chat.json", legacy);
  // A file holding plain UTF-8 text rather than the protected form is returned as that text, both
  // through the command and through kv_read.
  EXPECT_EQ(get("chat"), legacy);
  EXPECT_EQ(commands::kv_read(app, "chat"), legacy);

  ASSERT_TRUE(set("chat", "new value").ok);
  std::string stored = read(kv_dir / "chat.json");
  EXPECT_EQ(stored.find("new value"), std::string::npos);
  // A later run opens it with the key it finds on disk.
  EXPECT_EQ(os::open_user_data_protection(app_dir.string())->unprotect(stored), "new value");
  EXPECT_EQ(get("chat"), "new value");
}

TEST_F(KvStore, ContentThatIsNeitherProtectedNorUtf8IsAbsent) {
  ASSERT_TRUE(set("good", "a protected value").ok);
  const std::string sealed = read(kv_dir / "good.json");
  std::string altered = sealed;
  // Flipping the lowest bit of the last byte gives a protected form that must fail its check.
  altered.back() ^= 1;
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"bytes that are no text", std::string("\xff\xfe\x00\x01", 4)},
      {"cut off in a character", "caf\xc3"},
      {"an overlong slash", "\xc0\xaf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"a protected form altered", altered},
      {"a protected form cut in half", sealed.substr(0, sealed.size() / 2)},
  };
  // Each planted content must read as absent rather than as garbled text. The cases are malformed
  // UTF-8 (truncated, overlong, a surrogate, beyond the Unicode range) and damaged protected
  // forms.
  for (const auto& c : cases) {
    write(kv_dir / "bad.json", c.content);
    EXPECT_EQ(get("bad"), nullptr) << c.what;
    EXPECT_EQ(commands::kv_read(app, "bad"), std::nullopt) << c.what;
  }
  // Broken neighbouring files do not affect a good one.
  EXPECT_EQ(get("good"), "a protected value");
}

TEST_F(KvStore, EmptyFileReadsAsTheEmptyText) {
  write(kv_dir / "shortcut.json", "");
  // An empty file is valid UTF-8 and reads as "", not as absent.
  EXPECT_EQ(get("shortcut"), "");
}

TEST_F(KvStore, MissingOrWrongValueArgumentTouchesNothing) {
  const json payloads[] = {
      json{{"key", "chat"}},
      json{{"key", "chat"}, {"value", nullptr}},
      json{{"key", "chat"}, {"value", 5}},
  };
  for (const auto& p : payloads) {
    auto a = call("kv_set", p);
    EXPECT_FALSE(a.ok);
    // The rejection text names the value argument in backticks.
    EXPECT_NE(a.value.get<std::string>().find("`value`"), std::string::npos) << a.value;
  }
  // Arguments are checked before the store touches the disk, so not even the app folder is made.
  EXPECT_FALSE(fs::exists(app_dir)) << "no folder made";

  write(kv_dir / "chat.json", "kept");
  for (const auto& p : payloads) EXPECT_FALSE(call("kv_set", p).ok);
  EXPECT_EQ(read(kv_dir / "chat.json"), "kept");
  EXPECT_EQ(names_in(kv_dir), std::set<std::string>{"chat.json"});
  EXPECT_FALSE(fs::exists(app_dir / "keys")) << "no key made";
}

TEST_F(KvStore, APipeOrFolderAtAValueFileReadsAsAbsentWithoutWaiting) {
  fs::create_directories(kv_dir);
  // A FIFO would block a plain read until a writer appeared; the store reads it as absent instead.
  ASSERT_EQ(::mkfifo((kv_dir / "shortcut.json").c_str(), 0600), 0);
  fs::create_directory(kv_dir / "chat.json");
  EXPECT_EQ(get("shortcut"), nullptr);
  EXPECT_EQ(get("chat"), nullptr);
  // A set puts a regular value file in place of the pipe.
  ASSERT_TRUE(set("shortcut", "Alt+K").ok);  // put in its place
  EXPECT_EQ(get("shortcut"), "Alt+K");
}

TEST_F(KvStore, AnEmptyValueThatCannotBeDeletedIsAFailureAndStays) {
  // chat.json is a folder with content, so deleting it for the empty value fails with EISDIR and
  // the content stays.
  write(kv_dir / "chat.json" / "inside", "kept");
  auto a = set("chat", "");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, os::os_error_text(EISDIR));
  EXPECT_EQ(read(kv_dir / "chat.json" / "inside"), "kept");
}

TEST_F(KvStore, UnmakeableFolderFailsWritesWithTheSystemTextAndReadsAsAbsent) {
  struct Case {
    fs::path in_the_way;
    int error;
  } cases[] = {
      {app_dir / "kv", EEXIST},  // a file where the folder belongs
      {app_dir, ENOTDIR},        // a file where a parent belongs
  };
  // With a file where kv or the app folder belongs, making the folders fails with EEXIST or
  // ENOTDIR respectively. Both a write and a delete answer that system text, and a read gives
  // absent without disturbing the file.
  for (const auto& c : cases) {
    fs::remove_all(root / "data");
    write(c.in_the_way, "not a folder");
    for (const char* value : {"x", ""}) {
      auto a = set("chat", value);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, os::os_error_text(c.error)) << c.in_the_way;
    }
    EXPECT_EQ(get("chat"), nullptr);
    EXPECT_EQ(read(c.in_the_way), "not a folder");
  }
}

TEST_F(KvStore, UnnamedAppDataFolderIsAnUnknownPath) {
  // With no app-data folder every path-based call fails with "unknown path", and kv_read just
  // gives nothing.
  EXPECT_EQ(commands::kv_path(std::nullopt, "chat").error(), "unknown path");
  EXPECT_EQ(commands::kv_write(std::nullopt, "chat", "x").error(), "unknown path");
  EXPECT_EQ(commands::kv_write(std::nullopt, "chat", "").error(), "unknown path");
  EXPECT_EQ(commands::kv_read(std::nullopt, "chat"), std::nullopt);
}

TEST_F(KvStore, FailedReplaceAnswersTheSystemTextAndLeavesNoTemporaryFile) {
  // Nothing can be renamed over a folder that holds something.
  write(kv_dir / "x.json" / "inside", "");
  // Replacing x.json fails with EISDIR, and the test then checks that only x.json remains in the
  // folder.
  auto a = set("x", "value");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, os::os_error_text(EISDIR));
  EXPECT_EQ(names_in(kv_dir), std::set<std::string>{"x.json"});
  EXPECT_EQ(get("x"), nullptr);
}

}  // namespace
