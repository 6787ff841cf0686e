/*
 * Tests command lookup and dispatch. match_command maps a name to a Command only on an exact byte
 * match. dispatch_command reads a call's arguments and settles its responder, or returns false for
 * an unknown name without settling. The call helper builds a CommandCall on a FakeApp, and its
 * responder records whether and how the call was settled.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>


#include "fakes.hpp"

using namespace tavelo;
using commands::Command;
using commands::match_command;
using nlohmann::json;

namespace {

struct Answer {
  bool handled;
  bool settled;
  bool ok;
  std::string json;
};

// handled is what dispatch_command returned. settled, ok and json are filled only if the responder
// ran.
Answer call(std::string name, shell::Payload payload, test::FakeApp& app,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  Answer a{false, false, false, ""};
  shell::CommandCall c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  for (auto& [k, v] : headers) c.headers.add(k, v);
  c.app = &app;
  // The lambda captures a by reference. This works because dispatch in these tests answers before
  // call returns.
  c.responder = shell::Responder([&a](bool ok, std::string text) {
    a.settled = true;
    a.ok = ok;
    a.json = std::move(text);
  });
  a.handled = commands::dispatch_command(c);
  return a;
}

// Copies the text into a shared string and returns a span over it together with the owner, so the
// bytes outlive this function.
shell::RawBody bytes(std::string_view s) {
  auto owned = std::make_shared<std::string>(s);
  return {{reinterpret_cast<const std::uint8_t*>(owned->data()), owned->size()}, owned};
}

}  // namespace

TEST(CommandNames, MatchByteForByteOnly) {
  const char* known[] = {"notify", "kv_set", "kv_get", "fs_open", "fs_write", "fs_close",
                         "fs_exists", "fs_delete", "fs_show", "allow_dir", "default_dir",
                         "open_url", "win_dictate", "set_shortcut", "bootstrap_key"};
  for (const char* n : known) EXPECT_TRUE(match_command(n)) << n;
  const char* unknown[] = {"Notify", "KV_GET", "notify ", " notify", "kv_get\n", "fs",
                           "", "kv_se", "abcdefghij", "bootstrap_keys", "fs_openn",
                           "bootstrap_kez"};
  for (const char* n : unknown) EXPECT_FALSE(match_command(n)) << n;
  // Seven bytes ending in a NUL do not match "kv_get", so the length counts as well as the
  // characters.
  EXPECT_FALSE(match_command(std::string_view("kv_get\0", 7)));
  EXPECT_EQ(match_command("bootstrap_key"), Command::BootstrapKey);
  EXPECT_EQ(match_command("fs_exists"), Command::FsExists);
}

TEST(Dispatch, UnknownNamesAreReleasedUnsettled) {
  test::FakeApp app;
  // An unknown name is handed back unsettled, which leaves the caller free to answer it.
  for (const char* n : {"Notify", "kv_get ", "abcdefghij", "nope", "bootstrap_keyX"}) {
    auto a = call(n, json::object(), app);
    EXPECT_FALSE(a.handled) << n;
    EXPECT_FALSE(a.settled) << n;
  }
}

TEST(Dispatch, FirstUnreadableArgumentInTableOrderWins) {
  test::FakeApp app;
  struct Case {
    const char* name;
    const char* args;
    const char* key;
  } cases[] = {
      {"notify", R"({})", "title"},
      {"notify", R"({"title":null,"body":1})", "title"},
      {"notify", R"({"title":"t","body":1,"focus":"no"})", "body"},
      {"notify", R"({"title":"t","body":""})", "focus"},
      {"kv_set", R"({"value":"v"})", "key"},
      {"kv_set", R"({"key":"k"})", "value"},
      {"fs_open", R"({"name":"a","dir":5})", "dir"},
      {"fs_close", R"({"id":-1,"keep":1})", "id"},
      {"fs_close", R"({"id":1.5,"keep":true})", "id"},
      {"fs_close", R"({"id":4294967296,"keep":true})", "id"},
      {"fs_close", R"({"id":"1","keep":true})", "id"},
      {"fs_close", R"({"id":1,"keep":1})", "keep"},
      {"fs_exists", R"({"paths":[1]})", "paths"},
      {"fs_exists", R"({"paths":"a"})", "paths"},
      {"fs_show", R"({"path":1,"dir":2})", "path"},
      {"fs_show", R"({"path":null,"dir":2})", "dir"},
      {"allow_dir", R"({"path":null})", "path"},
      {"open_url", R"({})", "url"},
      {"set_shortcut", R"({"accel":[]})", "accel"},
      {"fs_delete", R"({"path":false})", "path"},
  };
  // Arguments are read in the command's own order and the first failure is reported. For notify
  // with title null and body 1, title is read first and fails, so body is never reached. fs_show
  // accepts a null path, so dir is the one that fails.
  for (const auto& c : cases) {
    auto a = call(c.name, json::parse(c.args), app);
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_TRUE(a.handled);
    ASSERT_TRUE(a.settled);
    EXPECT_FALSE(a.ok);
    auto text = json::parse(a.json).get<std::string>();
    // rfind with position 0 checks that the text starts with the expected prefix.
    EXPECT_EQ(text.rfind(std::string("invalid args `") + c.key + "` for command `" + c.name + "`", 0), 0u)
        << text;
  }
}

TEST(Dispatch, RawBytesWhereNamedArgumentsAreExpectedIsAnArgumentError) {
  test::FakeApp app;
  for (const char* n : {"notify", "kv_set", "kv_get", "fs_open", "fs_close", "fs_exists",
                        "fs_delete", "fs_show", "allow_dir", "open_url", "set_shortcut"}) {
    // Every command listed reads named arguments, so raw bytes fail on the first read with the
    // raw-bytes reason.
    auto a = call(n, bytes("abc"), app);
    ASSERT_TRUE(a.settled) << n;
    EXPECT_FALSE(a.ok) << n;
    EXPECT_NE(a.json.find("raw bytes received instead of named arguments"), std::string::npos) << a.json;
  }
}

TEST(Dispatch, BootstrapKeyAnswersTheEmptyTextWhateverItIsGiven) {
  test::FakeApp app;
  for (shell::Payload p : {shell::Payload(json::object()), shell::Payload(json::parse(R"({"a":1})")),
                           shell::Payload(bytes("xyz"))}) {
    auto a = call("bootstrap_key", p, app);
    EXPECT_TRUE(a.ok);
    // The answer is the JSON encoding of an empty string, whatever payload was sent.
    EXPECT_EQ(a.json, "\"\"");
  }
}
