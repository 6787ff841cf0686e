/*
 * Tests the file-saving commands fs_open, fs_write, fs_close and default_dir by sending them
 * through dispatch_command on a FakeApp. It also tests the plain helpers for cleaning names,
 * numbering clashes, parsing x-id headers, lossy UTF-8 and the descriptor reserve. A global
 * TempHome points HOME and the XDG variables at a temporary tree before any test runs, so the
 * Documents lookup lands there. Each FileSaving test gets a new FakeApp and its own case folder.
 * Every call answers through a Responder into a shared optional, so a streamed write can stay
 * unanswered until its HeldBody is released.
 */
#include "commands/file_saving.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sys/resource.h>
#include <csignal>

#include "commands/dispatch.hpp"
#include "commands/save_dir.hpp"
#include "commands/text.hpp"
#include "fakes.hpp"
#include "os/descriptors.hpp"
#include "os/known_folders.hpp"
#include "shell/body.hpp"

using namespace tavelo;
using commands::Files;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// GLib reads the user's folders once per process, so the temporary home must
// be in place before anything asks: a global environment, set up before any
// test runs. Documents is named in user-dirs.dirs, so the tests also show that
// the XDG folder wins over $HOME/Documents.
class TempHome : public ::testing::Environment {
 public:
  // Set once in SetUp and read by every FileSaving test through documents().
  static inline fs::path home;
  // Matches the folder named in the user-dirs.dirs written below. It differs from $HOME/Documents,
  // so a passing test shows which one was used.
  static fs::path documents() { return home / "Dokumente"; }

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavelo-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // The final argument 1 overwrites any value the process inherited.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home); }
};
// The test framework takes ownership of the environment. The pointer is kept only so the
// registration runs during static initialisation.
[[maybe_unused]] const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TempHome);

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads in binary mode, so NUL bytes and every other byte come back unchanged.
  return {std::istreambuf_iterator<char>(in), {}};
}

// A set, so the comparison does not depend on the order in which the directory lists its entries.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

shell::RawBody bytes(std::string_view s) {
  auto owned = std::make_shared<std::string>(s);
  // The span points into the shared string, and the RawBody holds that shared_ptr, so the bytes
  // live as long as the body.
  return {{reinterpret_cast<const std::uint8_t*>(owned->data()), owned->size()}, owned};
}

struct Answer {
  bool ok;
  json value;  // the answer, or the rejection text
};

// A body the test hands out piece by piece: a read waits until release(),
// as the engine's reads finish on a later turn of the main loop.
class HeldBody final : public shell::BodyStream {
 public:
  // By default a read delivers at most 7 bytes, which is less than the caller asked for.
  explicit HeldBody(std::string bytes, std::size_t piece = 7) : bytes_(std::move(bytes)), piece_(piece) {}
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }
  // Only records the buffer and the callback; nothing is delivered until release() runs. reads
  // counts the calls.
  void read(std::span<std::uint8_t> into, Done done) override {
    ++reads;
    into_ = into;
    waiting_ = std::move(done);
  }
  // Finishes the waiting read; false when none waits.
  bool release() {
    if (!waiting_) return false;
    // Delivers the smallest of the buffer, the piece size and what is left. For the 18-byte "first
    // piece of a, " with piece 7, that is 7, 7, then 4. A read that still waits after the bytes
    // run out gets 0.
    std::size_t n = std::min({into_.size(), piece_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, into_.data());
    at_ += n;
    // waiting_ is cleared before done runs, so a next read issued from inside done sets waiting_
    // again and is not lost. release_all depends on this to go on until no read is pending.
    std::exchange(waiting_, nullptr)(n);
    return true;
  }
  void release_all() {
    while (release()) {
    }
  }
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t piece_, at_ = 0;
  std::span<std::uint8_t> into_;
  Done waiting_;
};

// Each test gets a fresh application (ids from 1) and an empty folder.
class FileSaving : public ::testing::Test {
 protected:
  // Fails at once if the Documents lookup did not land inside the temporary home.
  void SetUp() override {
    // Never let a test reach the real Documents folder.
    ASSERT_EQ(os::documents_dir(), TempHome::documents().string());
    // The counter gives each test its own folder, case-1, case-2 and so on.
    dir = TempHome::home / ("case-" + std::to_string(++counter_));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    // Default-folder tests create Documents, and DefaultDirCreatesTaveloFilesInDocuments needs it
    // absent at its start.
    fs::remove_all(TempHome::documents());
  }

  // Expects the answer during the dispatch itself. The "(unanswered)" fallback lets the test fail
  // by value rather than crash.
  Answer call(std::string name, shell::Payload payload, const std::string* x_id = nullptr) {
    auto a = start(std::move(name), std::move(payload), x_id);
    EXPECT_TRUE(a->has_value());
    return a->value_or(Answer{false, "(unanswered)"});
  }
  // A call that may be answered later, as a streamed write is.
  std::shared_ptr<std::optional<Answer>> start(std::string name, shell::Payload payload,
                                               const std::string* x_id = nullptr,
                                               shell::BodyPtr stream = nullptr) {
    // Shared so that the responder, which may run after start returns, still has somewhere to
    // write.
    auto a = std::make_shared<std::optional<Answer>>();
    shell::CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.body_stream = std::move(stream);
    if (x_id) c.headers.add("x-id", *x_id);
    c.app = &app;
    // The answer text is parsed as JSON, so a rejection arrives as a JSON string and tests compare
    // it with text such as "closed".
    c.responder = shell::Responder([a](bool ok, std::string text) { *a = Answer{ok, json::parse(text)}; });
    EXPECT_TRUE(commands::dispatch_command(c));
    return a;
  }
  std::shared_ptr<std::optional<Answer>> stream_to(std::uint32_t id, shell::BodyPtr body) {
    std::string x_id = std::to_string(id);
    // A streamed write carries an empty RawBody as payload and its bytes in the body stream.
    return start("fs_write", shell::RawBody{}, &x_id, std::move(body));
  }
  // A null dir asks for the default save folder, as TheSaveFolderIsTheGivenOneUnlessBlank shows.
  Answer open(const std::string& name, json dir = nullptr) {
    return call("fs_open", json{{"name", name}, {"dir", dir}});
  }
  Answer open_here(const std::string& name) { return open(name, dir.string()); }
  Answer write(const std::string& x_id, shell::Payload payload) {
    return call("fs_write", std::move(payload), &x_id);
  }
  Answer write(std::uint32_t id, std::string_view data) { return write(std::to_string(id), bytes(data)); }
  Answer close(std::uint32_t id, bool keep) { return call("fs_close", json{{"id", id}, {"keep", keep}}); }

  // The Files state that the FakeApp constructor registered; tests reach into its next_id, entries
  // and turns.
  Files& files() { return app.state<Files>(); }

  test::FakeApp app;
  fs::path dir;

 private:
  static inline int counter_ = 0;
};

// "\t" is cleaned to "_" before the blank check, so it is kept. Names that are empty, or made only
// of the listed white space, fall back to the fixed name. A zero-width space is not blank and
// stays as it is.
TEST(FileNames, ForbiddenCharactersBecomeUnderscoresAndBlankNamesTheFallback) {
  struct Case {
    std::string name, cleaned;
  } cases[] = {
      {"a/b:c*.txt", "a_b_c_.txt"},
      {"q?\"<>|\\", "q______"},
      {"line\nfeed\ttab", "line_feed_tab"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"\x7f\xc2\x85\xc2\x9f", "___"},          // DEL and C1 controls, U+0085 included
      {"\t", "_"},                               // cleaned first, so not blank
      {"", "ملف"},
      {"   ", "ملف"},
      {"\xc2\xa0\xe3\x80\x80\xe2\x80\xaf", "ملف"},  // no-break, ideographic, narrow spaces
      {"\xe2\x80\x8b", "\xe2\x80\x8b"},          // zero-width space is no white space
      {"  a b  ", "  a b  "},                     // blanks around are kept
      {"Café.TXT", "Café.TXT"},
      {"تقرير.pdf", "تقرير.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::clean_file_name(c.name), c.cleaned) << c.name;
}

// The number goes before the last dot, unless that dot is the first character. So ".env" and "."
// get the number at the end, and "..env" splits after its first dot.
TEST(FileNames, AlternativesNumberTheStemBeforeTheLastDot) {
  struct Case {
    const char* name;
    std::uint64_t n;
    const char* numbered;
  } cases[] = {
      {"photo.jpg", 1, "photo (1).jpg"},
      {"photo.jpg", 2, "photo (2).jpg"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"report.final.pdf", 12, "report.final (12).pdf"},
      {".env", 1, ".env (1)"},
      {"README", 1, "README (1)"},
      {"ends.", 1, "ends (1)."},
      {".", 1, ". (1)"},
      {"..", 1, ".. (1)"},
      {"..env", 1, ". (1).env"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::numbered_name(c.name, c.n), c.numbered) << c.name;
}

// Accepted: an optional single plus sign and leading zeros, up to 4294967295. Rejected: a minus
// sign, white space, an empty value, a lone or doubled plus, hex, trailing letters and anything
// above 32 bits.
TEST(FileIds, HeaderFormsAreReadExactly) {
  struct Case {
    const char* header;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"7", 7}, {"+7", 7}, {"007", 7}, {"0", 0}, {"4294967295", 4294967295u},
      {"0004294967295", 4294967295u},
      {"-7", {}}, {" 7", {}}, {"7 ", {}}, {"\t7", {}}, {"", {}}, {"+", {}}, {"++7", {}},
      {"4294967296", {}}, {"99999999999999999999999", {}}, {"x", {}}, {"7x", {}}, {"0x7", {}},
  };
  for (const auto& c : cases) {
    std::string h = c.header;
    EXPECT_EQ(commands::parse_file_id(&h), c.id) << '"' << c.header << '"';
  }
  // A null pointer stands for an absent header and gives no id.
  EXPECT_EQ(commands::parse_file_id(nullptr), std::nullopt);
}

TEST(PathText, BrokenUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(commands::utf8_lossy("ملف/a"), "ملف/a");
  EXPECT_EQ(commands::utf8_lossy("a\xff" "b"), "a\xef\xbf\xbd" "b");
  // A truncated sequence becomes one replacement character, while each byte of an encoded
  // surrogate becomes its own.
  EXPECT_EQ(commands::utf8_lossy("a\xe2\x82"), "a\xef\xbf\xbd");  // a cut sequence is one
  EXPECT_EQ(commands::utf8_lossy("\xed\xa0\x80"),                  // a surrogate is three
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(FileSaving, OpenCreatesTheFileUnderTheFirstFreeName) {
  std::ofstream(dir / "photo.jpg") << "someone's photo";
  auto a = open_here("photo.jpg");
  ASSERT_TRUE(a.ok) << a.value;
  // The answer is [id, path]. The new file is created empty, and the file that was already there
  // keeps its content.
  EXPECT_EQ(a.value, json::array({1, (dir / "photo (1).jpg").string()}));
  auto b = open_here("photo.jpg");
  EXPECT_EQ(b.value, json::array({2, (dir / "photo (2).jpg").string()}));
  EXPECT_EQ(read_all(dir / "photo.jpg"), "someone's photo");
  EXPECT_EQ(read_all(dir / "photo (1).jpg"), "");
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"photo.jpg", "photo (1).jpg", "photo (2).jpg"}));

  // Cleaning comes before the clash search.
  EXPECT_EQ(open_here("a/b.txt").value[1], (dir / "a_b.txt").string());
  // "a:b.txt" cleans to "a_b.txt", which the line before has just created, so it is numbered.
  EXPECT_EQ(open_here("a:b.txt").value[1], (dir / "a_b (1).txt").string());
  EXPECT_EQ(open_here(" ").value[1], (dir / "ملف").string());
  // ".." is taken, because it names the parent folder, so the first alternative is used.
  EXPECT_EQ(open_here("..").value[1], (dir / ".. (1)").string());
}

TEST_F(FileSaving, AnythingAtTheNameCountsAsTaken) {
  // A folder counts as taken just as a file does.
  fs::create_directory(dir / "photo.jpg");
  EXPECT_EQ(open_here("photo.jpg").value[1], (dir / "photo (1).jpg").string());

  // A dangling link passes the existence check, as a file created by another
  // program right after it would; the create must not go through it.
  fs::create_symlink(dir / "target.txt", dir / "notes.txt");
  EXPECT_EQ(open_here("notes.txt").value[1], (dir / "notes (1).txt").string());
  // The target does not exist afterwards, so the create did not follow the dangling link.
  EXPECT_FALSE(fs::exists(dir / "target.txt"));
}

TEST_F(FileSaving, IdsCountUpAndAreNotReusedAfterClose) {
  EXPECT_EQ(open_here("a").value[0], 1);
  EXPECT_EQ(close(1, true).value, nullptr);
  // Closing 1 does not make 1 free again; the next open gets 2.
  EXPECT_EQ(open_here("b").value[0], 2);
}

TEST_F(FileSaving, WritesAppendInOrderAndKeepStaysWithEveryByte) {
  auto id = open_here("data.bin").value[0].get<std::uint32_t>();
  EXPECT_EQ(write(id, "abc").value, nullptr);
  // An empty write is accepted and appends nothing.
  EXPECT_EQ(write(id, "").value, nullptr);
  EXPECT_EQ(write(id, std::string_view("d\0", 2)).value, nullptr);
  EXPECT_EQ(close(id, true).value, nullptr);
  EXPECT_EQ(read_all(dir / "data.bin"), std::string("abcd\0", 5));

  // After close the id is gone, so writes answer "closed". A second close still answers null and
  // leaves the file as it was.
  auto after = write(id, "x");
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value, "closed");
  EXPECT_EQ(close(id, true).value, nullptr);
  EXPECT_EQ(read_all(dir / "data.bin"), std::string("abcd\0", 5));
}

TEST_F(FileSaving, CloseWithoutKeepDeletesThePartialFile) {
  auto id = open_here("partial.bin").value[0].get<std::uint32_t>();
  write(id, "abc");
  EXPECT_EQ(close(id, false).value, nullptr);
  EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(FileSaving, WriteChecksTheHeaderThenThePayloadThenTheTable) {
  // Moves the counter so that the next open hands out 7.
  files().next_id = 6;
  ASSERT_EQ(open_here("seven").value[0], 7);
  EXPECT_EQ(write("+7", bytes("a")).value, nullptr);
  EXPECT_EQ(write("007", bytes("b")).value, nullptr);

  // A bad header answers "no id" whatever the payload, so the header is checked first.
  for (const char* bad : {"-7", " 7", "7 ", "", "4294967296", "x", "+"}) {
    for (shell::Payload p : {shell::Payload(bytes("z")), shell::Payload(json::object())}) {
      auto a = write(bad, p);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, "no id") << '"' << bad << '"';
    }
  }
  auto missing = call("fs_write", bytes("z"));
  EXPECT_EQ(missing.value, "no id");
  // A valid, open id with a JSON payload instead of bytes answers "no data".
  EXPECT_EQ(write("7", json::object()).value, "no data");
  EXPECT_EQ(write("8", bytes("z")).value, "closed");
  // Ids that are well formed but not in the table answer "closed", even the largest one.
  EXPECT_EQ(write("4294967295", bytes("z")).value, "closed");

  close(7, true);
  EXPECT_EQ(read_all(dir / "seven"), "ab");
}

TEST_F(FileSaving, AFailedWriteAnswersTheSystemTextAndStaysOpen) {
  // A real device that refuses every byte.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Put straight into the table so that the write reaches a descriptor that refuses every byte.
  files().entries.emplace(5, commands::OpenFile{UniqueFd(fd), "/dev/full"});
  auto a = write(5, "abc");
  EXPECT_FALSE(a.ok);
  // The answer is the system's error text followed by "(os error N)", and the entry stays in the
  // table.
  EXPECT_EQ(a.value, "No space left on device (os error 28)");
  EXPECT_EQ(files().entries.count(5), 1u);
  files().entries.erase(5);  // not through fs_close: nothing may delete /dev/full
}

TEST_F(FileSaving, TheLastIdIsHandedOutOnceAndThenOpeningFails) {
  // One below the maximum, so the next open is given the maximum itself.
  files().next_id = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_EQ(open_here("last").value[0], 4294967295u);
  auto none = open_here("none");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "no file id left in this run");
  // The open with no id left is refused before any file is created.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"last"});  // no empty file left behind
  EXPECT_EQ(write(4294967295u, "ok").value, nullptr);
}

TEST_F(FileSaving, AFailedOpenUsesNoId) {
  auto too_long = open_here(std::string(300, 'n'));
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.value, "File name too long (os error 36)");

  std::ofstream(dir / "plain") << "x";
  // A path component under a regular file gives "Not a directory".
  auto in_the_way = open("a.txt", (dir / "plain" / "sub").string());
  EXPECT_EQ(in_the_way.value, "Not a directory (os error 20)");
  // Using a regular file as the folder gives "File exists".
  auto is_a_file = open("a.txt", (dir / "plain").string());
  EXPECT_EQ(is_a_file.value, "File exists (os error 17)");

  // None of the three failures used an id, so the first open that succeeds still gets 1.
  EXPECT_EQ(open_here("a.txt").value[0], 1);
}

// The reserve is the larger of an eighth of the limit and 128, and opening is allowed only while
// more than that many descriptors are free. At 127 of 256, 129 are free: allowed. At 896 of 1024,
// 128 are free: refused. At 458752 of 524288, 65536 are free, which is exactly an eighth: refused.
TEST(DescriptorReserve, AnEighthOfTheLimitAndAtLeast128StayFree) {
  struct Case {
    std::uint64_t open, limit;
    bool may_open;
  } cases[] = {
      {126, 256, true},  {127, 256, true},  {128, 256, false}, {300, 256, false},
      {0, 128, false},   {895, 1024, true}, {896, 1024, false}, {458751, 524288, true},
      {458752, 524288, false},
  };
  for (auto c : cases)
    EXPECT_EQ(commands::leaves_descriptor_reserve({c.open, c.limit}), c.may_open) << c.open << " of " << c.limit;
}

// The real limit of this process, lowered so that two more files reach the
// reserve: the third open is refused, files nothing, and closing makes room.
TEST_F(FileSaving, OpenStopsShortOfTheDescriptorReserve) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto use = os::descriptor_use();
  ASSERT_TRUE(use);
  // With the reserve at 128, the limit leaves 130 free, then 129. The third open would leave only
  // 128, so it is refused.
  rlimit low{use->open + 2 + 128, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit lim;
    // Restores the original limit even when an ASSERT ends the test early.
    ~Restore() { setrlimit(RLIMIT_NOFILE, &lim); }
  } restore{saved};

  auto first = open_here("1"), second = open_here("2"), third = open_here("3");
  EXPECT_TRUE(first.ok && second.ok);
  EXPECT_FALSE(third.ok);
  EXPECT_EQ(third.value, "Too many open files (os error 24)");
  // The refused open left no file behind.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"1", "2"}));
  EXPECT_EQ(close(first.value[0], true).value, nullptr);
  // Closing one file frees a descriptor, so the same open now succeeds.
  EXPECT_TRUE(open_here("3").ok);
}

TEST_F(FileSaving, TheSaveFolderIsTheGivenOneUnlessBlank) {
  const std::string def = (TempHome::documents() / "Tavelo" / "Files").string();
  // Null, an empty string, ASCII white space and the ideographic space all count as blank and give
  // Documents/Tavelo/Files. A missing "dir" key does the same.
  for (json blank : {json(nullptr), json(""), json(" \t\n"), json("\xe3\x80\x80")}) {
    auto a = open("x", blank);
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(fs::path(a.value[1].get<std::string>()).parent_path(), def) << blank;
  }
  auto absent = call("fs_open", json{{"name", "x"}});
  EXPECT_EQ(fs::path(absent.value[1].get<std::string>()).parent_path(), def);

  const std::string deep = (dir / "new" / "deeper" / "deepest").string();
  // Missing folders along the given path are created.
  EXPECT_EQ(open("x", deep).value[1], deep + "/x");
  EXPECT_TRUE(fs::is_directory(deep));

  // White space around a folder that is not blank is kept.
  const std::string spaced = (dir / " spaced \t").string();  // used as received
  EXPECT_EQ(open("x", spaced).value[1], spaced + "/x");
  EXPECT_TRUE(fs::is_directory(spaced));

  // A trailing slash does not produce a doubled separator in the answer.
  EXPECT_EQ(open("x", dir.string() + "/").value[1], (dir / "x").string());

  // A NUL would cut the folder short: refused, and the shorter folder not made.
  auto nul = open("x", (dir / "cut").string() + std::string("\0rest", 5));
  EXPECT_FALSE(nul.ok);
  EXPECT_EQ(nul.value, "Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(dir / "cut"));
}

TEST_F(FileSaving, DefaultDirCreatesTaveloFilesInDocuments) {
  ASSERT_FALSE(fs::exists(TempHome::documents()));
  // Asking for the default folder creates it, Tavelo/Files under Documents included.
  auto a = call("default_dir", json::object());
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, (TempHome::documents() / "Tavelo" / "Files").string());
  EXPECT_TRUE(fs::is_directory(TempHome::documents() / "Tavelo" / "Files"));
}

TEST_F(FileSaving, WithoutDocumentsOnlyAGivenFolderWorks) {
  // The second argument here is nullopt, and with it a blank or absent folder gives "unknown path"
  // while a given folder is returned as it is.
  EXPECT_EQ(commands::save_dir(std::nullopt, std::nullopt).error(), "unknown path");
  EXPECT_EQ(commands::save_dir(" ", std::nullopt).error(), "unknown path");
  EXPECT_EQ(*commands::save_dir(dir.string(), std::nullopt), dir.string());
}

TEST_F(FileSaving, APathThatIsNoUtf8IsAnsweredWithReplacements) {
  const std::string odd = dir.string() + "/odd\xff";
  // Called directly, bypassing dispatch, so the raw byte string reaches fs_open.
  auto a = commands::fs_open(files(), "f", odd);
  ASSERT_TRUE(a) << a.error();
  // The answer replaces the invalid byte, but the file is created under the original bytes.
  EXPECT_EQ((*a)[1], dir.string() + "/odd\xef\xbf\xbd/f");
  EXPECT_TRUE(fs::exists(odd + "/f"));
}

}  // namespace

TEST_F(FileSaving, AStreamedWriteIsRefusedBeforeAnyOfItsBodyIsRead) {
  auto id = open_here("refused.bin").value[0].get<std::uint32_t>();
  struct Case {
    const char* x_id;  // nullptr: no header
    const char* text;
  } cases[] = {{nullptr, "no id"}, {"x", "no id"}, {"4294967296", "no id"}, {"99", "closed"}};
  for (const auto& c : cases) {
    auto body = std::make_shared<HeldBody>("never read");
    std::string x_id = c.x_id ? c.x_id : "";
    auto a = start("fs_write", shell::RawBody{}, c.x_id ? &x_id : nullptr, body);
    SCOPED_TRACE(c.x_id ? c.x_id : "(none)");
    ASSERT_TRUE(a->has_value());
    EXPECT_EQ((*a)->value, c.text);
    // Each refusal came before any read of the body.
    EXPECT_EQ(body->reads, 0);
  }
  close(id, true);
  EXPECT_EQ(read_all(dir / "refused.bin"), "");
}

TEST_F(FileSaving, AStreamedBodyGoesInPieceByPieceAndIsLetGoWhenAnswered) {
  auto id = open_here("streamed.bin").value[0].get<std::uint32_t>();
  // Three pieces plus 5 bytes. The i / 251 term breaks the short repeat that i * 7 alone would
  // give in a char.
  std::string data(3 * shell::kBodyPiece + 5, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // Reads that finish later, in pieces smaller than asked for.
  auto body = std::make_shared<HeldBody>(data, 4096);
  auto a = stream_to(id, body);
  // Unanswered until the held reads are released.
  EXPECT_FALSE(a->has_value());
  body->release_all();
  ASSERT_TRUE(a->has_value());
  EXPECT_EQ((*a)->value, nullptr);
  // A use count of 1 shows the command let go of the body once it had answered.
  EXPECT_EQ(body.use_count(), 1) << "the host still holds the body";
  // And reads that finish at once.
  auto quick = shell::memory_body(data);
  auto b = stream_to(id, quick);
  ASSERT_TRUE(b->has_value());
  EXPECT_EQ(quick.use_count(), 1);
  close(id, true);
  // Both bodies were appended in order to the same open file.
  EXPECT_EQ(read_all(dir / "streamed.bin"), data + data);
}

TEST_F(FileSaving, AWriteFailingMidwayAnswersItsTextAndKeepsTheBytesBeforeIt) {
  auto id = open_here("limited.bin").value[0].get<std::uint32_t>();
  // The file-size limit ends the write part-way; the signal it raises would
  // end the test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // 100000 bytes is less than the 3 pieces sent, so the write stops part-way.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string data(3 * shell::kBodyPiece, 'x');
  auto body = std::make_shared<HeldBody>(data, shell::kBodyPiece);
  auto a = stream_to(id, body);
  body->release_all();
  // The limit and the handler are restored before any ASSERT, so an early return cannot leave them
  // changed.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(a->has_value());
  EXPECT_FALSE((*a)->ok);
  EXPECT_EQ((*a)->value, "File too large (os error 27)");
  EXPECT_EQ(body.use_count(), 1);
  // The "y" is written after the limit is restored, so the file holds exactly the 100000 bytes
  // plus "y".
  EXPECT_EQ(write(id, "y").value, nullptr) << "the file stays open after a failed write";
  close(id, true);
  EXPECT_EQ(read_all(dir / "limited.bin"), std::string(100000, 'x') + "y");
}

TEST_F(FileSaving, CallsOfOneFileWaitTheirTurnWhileOtherFilesGoOn) {
  auto a_id = open_here("a.bin").value[0].get<std::uint32_t>();
  auto b_id = open_here("b.bin").value[0].get<std::uint32_t>();
  auto slow = std::make_shared<HeldBody>("first piece of a, ");
  // This write holds the turn of a.bin until its reads are released. The second write, the close
  // and the write after it queue behind it.
  auto a1 = stream_to(a_id, slow);
  auto a2 = stream_to(a_id, shell::memory_body("then the second"));
  auto a_close = start("fs_close", json{{"id", a_id}, {"keep", true}});
  auto a3 = stream_to(a_id, shell::memory_body("after the close"));
  // b.bin has its own turn, so this write finishes while a.bin is still waiting.
  auto b1 = stream_to(b_id, shell::memory_body("b goes on"));
  ASSERT_TRUE(b1->has_value());
  EXPECT_EQ((*b1)->value, nullptr);
  EXPECT_FALSE(a1->has_value() || a2->has_value() || a_close->has_value() || a3->has_value());
  EXPECT_EQ(read_all(dir / "a.bin"), "");

  slow->release_all();
  for (auto* a : {&a1, &a2, &a_close, &a3}) ASSERT_TRUE((*a)->has_value());
  EXPECT_EQ((*a1)->value, nullptr);
  EXPECT_EQ((*a2)->value, nullptr);
  EXPECT_EQ((*a_close)->value, nullptr);
  // Queued after the close, this write finds the id gone.
  EXPECT_EQ((*a3)->value, "closed");
  EXPECT_EQ(read_all(dir / "a.bin"), "first piece of a, then the second");
  close(b_id, true);
  EXPECT_EQ(read_all(dir / "b.bin"), "b goes on");
  // Every queued call has been answered, so no turn is left waiting.
  EXPECT_TRUE(files().turns.empty());
}
