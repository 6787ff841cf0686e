#include "shell/drop_inbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/bridge.hpp"

namespace fs = std::filesystem;
using namespace tavelo;
using nlohmann::json;
using shell::DropInbox;

namespace {

class DropInboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("drop-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "folder");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
    return (root_ / name).string();
  }
  // A file of `size` bytes that takes no room on disk.
  std::string sparse(const std::string& name, std::uintmax_t size) {
    std::ofstream(root_ / name).close();
    fs::resize_file(root_ / name, size);
    return (root_ / name).string();
  }
  std::string path(const std::string& name) { return (root_ / name).string(); }

  // What the page gets for one fetch: the bytes, or the refusal's text.
  struct Fetched {
    bool ok;
    std::string text;
  };
  Fetched fetch(const json& args) {
    auto reply = shell::drop_call(&inbox_, "file", shell::Payload{args});
    return {reply.ok, reply.ok ? reply.json : json::parse(reply.json).get<std::string>()};
  }
  json claim() { return json::parse(shell::drop_call(&inbox_, "files", shell::Payload{json::object()}).json); }

  fs::path root_;
  DropInbox::Clock::time_point now_{};
  DropInbox inbox_{[this] { return now_; }};
};

TEST_F(DropInboxTest, ADropIsClaimedOnceAndEachFileServedOnce) {
  std::string a = file("note one.txt", "hello drop"), b = file("ملف.md", std::string("\0\xff# x", 5));
  ASSERT_EQ(inbox_.offer({{a, "text/plain"}, {b, "text/markdown"}}), 2u);

  json drop = claim();
  ASSERT_TRUE(drop.is_object());
  std::string token = drop["token"];
  EXPECT_GE(token.size(), 32u);
  ASSERT_EQ(drop["files"].size(), 2u);
  EXPECT_EQ(drop["files"][0]["name"], "note one.txt");
  EXPECT_EQ(drop["files"][0]["type"], "text/plain");
  EXPECT_EQ(drop["files"][0]["size"], 10);
  EXPECT_EQ(drop["files"][1]["name"], "ملف.md");
  auto mtime = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(b)).time_since_epoch());
  EXPECT_EQ(drop["files"][1]["lastModified"].get<std::int64_t>() / 1000, mtime.count());
  EXPECT_TRUE(claim().is_null()) << "a drop is claimed once";

  EXPECT_FALSE(fetch({{"token", token + "0"}, {"index", 0}}).ok);
  EXPECT_FALSE(fetch({{"token", token}, {"index", 2}}).ok);
  auto second = fetch({{"token", token}, {"index", 1}});
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.text, std::string("\0\xff# x", 5));  // bytes, unchanged
  auto again = fetch({{"token", token}, {"index", 1}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "no such dropped file");
  EXPECT_EQ(fetch({{"token", token}, {"index", 0}}).text, "hello drop");
  EXPECT_FALSE(fetch({{"token", token}, {"index", 0}}).ok) << "a consumed drop serves nothing";
}

TEST_F(DropInboxTest, OnlyRegularFilesWithinTheLimitsAreKept) {
  std::string kept = file("kept.txt", "k");
  fs::create_symlink(kept, root_ / "link.txt");
  fs::create_directory_symlink(root_ / "folder", root_ / "folder-link");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::string limit = sparse("limit.bin", DropInbox::kMaxFileSize);
  std::string over = sparse("over.bin", DropInbox::kMaxFileSize + 1);
  std::string beyond_drop = sparse("third.bin", DropInbox::kMaxFileSize);

  ASSERT_EQ(inbox_.offer({{path("folder"), ""},
                          {path("folder-link"), ""},
                          {path("fifo"), ""},
                          {path("missing.txt"), ""},
                          {"kept.txt", ""},  // not absolute
                          {"", ""},
                          {over, ""},
                          {kept, ""},
                          {path("link.txt"), ""},  // a link to a file counts as the file
                          {limit, ""},
                          {sparse("second.bin", DropInbox::kMaxFileSize - 2), ""},
                          {beyond_drop, ""}}),  // past the drop's total
            4u);
  json drop = claim();
  std::vector<std::string> names;
  for (const auto& f : drop["files"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "link.txt", "limit.bin", "second.bin"}));

  std::vector<shell::DroppedPath> many;
  for (int i = 0; i < 70; ++i) many.push_back({file("f" + std::to_string(i), "x"), ""});
  EXPECT_EQ(inbox_.offer(many), DropInbox::kMaxFiles);
}

TEST_F(DropInboxTest, ADropOfNoFilesLeavesNothingPending) {
  ASSERT_EQ(inbox_.offer({{file("old.txt", "old"), ""}}), 1u);
  EXPECT_EQ(inbox_.offer({{path("folder"), ""}}), 0u);
  EXPECT_TRUE(claim().is_null()) << "the later drop replaced the unclaimed one";
  EXPECT_EQ(inbox_.offer({}), 0u);
  EXPECT_TRUE(claim().is_null());
}

TEST_F(DropInboxTest, DropsAreForgottenAfterAShortTime) {
  std::string a = file("a.txt", "a"), b = file("b.txt", "b");
  inbox_.offer({{a, ""}});
  now_ += DropInbox::kClaimWithin;
  EXPECT_TRUE(claim().is_null()) << "claimed too late";

  inbox_.offer({{a, ""}, {b, ""}});
  now_ += DropInbox::kClaimWithin - std::chrono::seconds(1);
  std::string token = claim()["token"];
  now_ += DropInbox::kFetchWithin - std::chrono::seconds(1);
  EXPECT_TRUE(fetch({{"token", token}, {"index", 0}}).ok);
  now_ += DropInbox::kFetchWithin;
  EXPECT_EQ(fetch({{"token", token}, {"index", 1}}).text, "no such dropped file");
}

TEST_F(DropInboxTest, ClaimedDropsSurviveALaterDrop) {
  std::string a = file("a.txt", "a");
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i <= DropInbox::kMaxClaimed; ++i) {
    inbox_.offer({{a, ""}});
    tokens.push_back(claim()["token"]);
  }
  EXPECT_FALSE(fetch({{"token", tokens[0]}, {"index", 0}}).ok) << "the oldest claimed drop went";
  for (std::size_t i = 1; i < tokens.size(); ++i) EXPECT_EQ(fetch({{"token", tokens[i]}, {"index", 0}}).text, "a");
}

TEST_F(DropInboxTest, AFileChangedSinceTheDropIsRefusedClearly) {
  std::string a = file("a.txt", "a"), b = file("b.txt", "b");
  inbox_.offer({{a, ""}, {b, ""}});
  std::string token = claim()["token"];
  fs::remove(a);
  fs::remove(b);
  fs::create_directory(b);
  EXPECT_EQ(fetch({{"token", token}, {"index", 0}}).text, "the dropped file a.txt is no longer a file");
  EXPECT_EQ(fetch({{"token", token}, {"index", 1}}).text, "the dropped file b.txt is no longer a file");
}

TEST_F(DropInboxTest, MalformedCallsAreRefused) {
  inbox_.offer({{file("a.txt", "a"), ""}});
  std::string token = claim()["token"];
  const char* bad_args = "invalid args for drop.file: expected a text `token` and a whole number `index`";
  for (const json& args : {json::object(), json{{"token", token}}, json{{"index", 0}},
                           json{{"token", 7}, {"index", 0}}, json{{"token", token}, {"index", -1}},
                           json{{"token", token}, {"index", 0.5}}, json{{"token", token}, {"index", "0"}},
                           json::array({token, 0}), json(nullptr)}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(fetch(args).text, bad_args);
  }
  std::string raw = "{}";
  shell::RawBody body{{reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}, nullptr};
  EXPECT_EQ(json::parse(shell::drop_call(&inbox_, "file", shell::Payload{body}).json), bad_args);
  EXPECT_EQ(json::parse(shell::drop_call(&inbox_, "paths", shell::Payload{json::object()}).json),
            "drop.paths not allowed");
  // Without an inbox nothing is ever pending.
  EXPECT_EQ(shell::drop_call(nullptr, "files", shell::Payload{json::object()}).json, "null");
  EXPECT_FALSE(shell::drop_call(nullptr, "file", shell::Payload{json{{"token", token}, {"index", 0}}}).ok);
  EXPECT_EQ(fetch({{"token", token}, {"index", 0}}).text, "a") << "refusals consumed nothing";
}

// The drop routes behind the bridge's own checks.
class DropApp final : public shell::App {
 public:
  explicit DropApp(std::unique_ptr<DropInbox> inbox) { facilities_.push_back(std::move(inbox)); }
  const config::Config& config() const override { return config::app_config(); }
  shell::Window* get_window(std::string_view) override { return nullptr; }
  shell::FileScope& file_scope() override { std::abort(); }
  const shell::Icon* default_window_icon() const override { return nullptr; }
  void pick_folder(std::function<void(std::optional<std::string>)>) override {}
  void exit(int) override {}
  [[noreturn]] void run(shell::EventCallback) override { std::abort(); }
};

TEST_F(DropInboxTest, TheBridgeServesDropsOnlyToAdmittedCalls) {
  auto owned = std::make_unique<DropInbox>();
  DropInbox& inbox = *owned;
  DropApp app(std::move(owned));
  shell::Bridge bridge(app, "secret", nullptr);
  auto call = [&](std::string route, std::string body, std::string origin, std::string key) {
    shell::BridgeRequest r;
    r.method = "POST";
    auto uri = std::make_shared<std::string>("tavelo-ipc://localhost/" + route);
    r.uri = *uri;
    r.headers.add("Origin", origin);
    if (!key.empty()) r.headers.add("X-Tavelo-Key", key);
    r.headers.add("Content-Type", "application/json");
    r.body = shell::memory_body(std::move(body));
    r.window_label = "main";
    r.view_uri = "tavelo://localhost/index.html";
    std::optional<shell::BridgeReply> got;
    bool taken = bridge.handle(std::move(r), [&](shell::BridgeReply reply) { got = std::move(reply); });
    return taken ? got : std::nullopt;
  };
  inbox.offer({{file("a.txt", "bytes"), ""}});
  EXPECT_FALSE(call("shell/drop.files", "{}", "tavelo://localhost", "wrong"));
  auto foreign = call("shell/drop.files", "{}", "http://127.0.0.1:8000", "secret");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->ok);
  auto drop = call("shell/drop.files", "{}", "tavelo://localhost", "secret");
  ASSERT_TRUE(drop && drop->ok);
  std::string token = json::parse(drop->json)["token"];
  std::string args = json{{"token", token}, {"index", 0}}.dump();
  auto bytes = call("shell/drop.file", args, "tavelo://localhost", "secret");
  ASSERT_TRUE(bytes && bytes->ok);
  EXPECT_EQ(bytes->json, "bytes");
  auto second = call("shell/drop.file", args, "tavelo://localhost", "secret");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->ok);
}

}  // namespace
