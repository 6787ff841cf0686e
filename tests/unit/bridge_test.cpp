/*
 * Tests shell::Bridge, which takes a request on the tavelo-ipc scheme and ends in at most one
 * reply. Requests without the exact X-Tavelo-Key are dropped with no reply. Requests from the
 * wrong window, origin or page get an error reply. "cmd/<name>" routes go to the command handler
 * passed to the Bridge. "shell/<op>" routes run window and dialog operations on the FakeApp.
 * recording_handler copies what it receives into the global g_seen, which SetUp resets before each
 * fixture test. The tests then check both the reply and whether the handler was reached.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "shell/origins.hpp"

using namespace tavelo;
using nlohmann::json;

namespace {

// What reached the command handler.
struct Seen {
  int calls = 0;
  std::string name;
  shell::Payload payload;
  std::string x_id;
  shell::BodyPtr stream;
} g_seen;

// The handler's return value tells the bridge whether the name was known. fs_delete throws,
// fs_exists returns true without answering, kv_get resolves "done", and any other name returns
// false.
bool recording_handler(shell::CommandCall& call) {
  ++g_seen.calls;
  g_seen.name = call.name;
  // Keeps a copy of the payload and the stream pointer so a test can inspect them after handle
  // returns.
  g_seen.payload = call.payload;
  g_seen.stream = call.body_stream;
  if (auto* h = call.headers.find("x-id")) g_seen.x_id = *h;
  if (call.name == "fs_delete") throw std::runtime_error("boom");
  if (call.name == "fs_exists") return true;  // a handler that forgets to answer
  if (call.name != "kv_get") return false;
  call.responder.resolve("\"done\"");
  return true;
}

// taken is whatever Bridge::handle returned, and answers counts how many times the reply callback
// ran. A dropped call shows taken false and answers 0.
struct Outcome {
  bool taken;      // false: dropped, never answered
  int answers = 0;
  bool ok = false;
  json value;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = {}; }

  // Builds a request that passes every check: POST, the right key, the local Origin, window "main"
  // and a local view URI. A test then removes or changes one thing.
  shell::BridgeRequest request(std::string route, std::string body = "{}",
                               std::string type = "application/json") {
    shell::BridgeRequest r;
    r.method = "POST";
    uri_ = "tavelo-ipc://localhost/" + route;
    r.uri = uri_;
    r.headers.add("Origin", "tavelo://localhost");
    r.headers.add("X-Tavelo-Key", "secret");
    // An empty type means no Content-Type header at all, which EmptyBodyMeansNoArguments uses.
    if (!type.empty()) r.headers.add("Content-Type", type);
    r.body = shell::memory_body(std::move(body));
    r.window_label = "main";
    r.view_uri = "tavelo://localhost/index.html";
    return r;
  }

  Outcome send(shell::BridgeRequest r) {
    Outcome o{};
    // The callback parses reply.json, so every reply the bridge sends must be valid JSON. An error
    // text arrives as a JSON string.
    o.taken = bridge_.handle(std::move(r), [&o](shell::BridgeReply reply) {
      ++o.answers;
      o.ok = reply.ok;
      o.value = json::parse(reply.json);
    });
    return o;
  }

  test::FakeApp app_;
  // The second argument is the key that requests must carry in X-Tavelo-Key.
  shell::Bridge bridge_{app_, "secret", &recording_handler};
  std::string uri_;
};

// Compares names exactly. Callers pass lower-case names, which works only because Headers holds
// names in lower case; find("x-id") after add("X-Id") relies on the same thing.
shell::Headers without(const shell::Headers& h, std::string_view name) {
  shell::Headers out;
  for (const auto& [k, v] : h.all())
    if (k != name) out.add(k, v);
  return out;
}

}  // namespace

TEST_F(BridgeTest, CallsWithoutTheKeyAreDroppedUnanswered) {
  auto r1 = request("cmd/kv_get");
  r1.headers = without(r1.headers, "x-tavelo-key");
  auto r2 = request("cmd/kv_get");
  r2.headers = without(r2.headers, "x-tavelo-key");
  // The key differs from "secret" only in letter case. An empty key is tried next; both must count
  // as missing.
  r2.headers.add("X-Tavelo-Key", "secreT");
  auto r3 = request("cmd/kv_get");
  r3.headers = without(r3.headers, "x-tavelo-key");
  r3.headers.add("X-Tavelo-Key", "");
  for (auto* r : {&r1, &r2, &r3}) {
    auto o = send(std::move(*r));
    EXPECT_FALSE(o.taken);
    EXPECT_EQ(o.answers, 0);
  }
  // A dropped call never reaches the handler.
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(BridgeTest, OnlyTheMainWindowAtTheLocalOriginIsAdmitted) {
  struct Case {
    const char* origin;  // nullptr: no Origin header
    const char* window;
    const char* view;
  } refused[] = {
      {"null", "main", "tavelo://localhost/index.html"},                  // sandboxed iframe
      {"http://127.0.0.1:8000", "main", "tavelo://localhost/index.html"},  // cross-origin iframe
      {"tavelo://localhost.evil", "main", "tavelo://localhost/index.html"},
      {"tavelo://localhost", "other", "tavelo://localhost/index.html"},
      {"tavelo://localhost", "", "tavelo://localhost/index.html"},
      {"tavelo://localhost", "main", "https://example.org/"},  // the window shows another site
      {nullptr, "main", "tavelo://localhost/index.html"},
  };
  // Each refused case changes exactly one of Origin, window label or view URI from the good
  // request. The good request at the end proves the fixture itself is admitted.
  for (const auto& c : refused) {
    auto r = request("cmd/kv_get");
    r.headers = without(r.headers, "origin");
    if (c.origin) r.headers.add("Origin", c.origin);
    r.window_label = c.window;
    r.view_uri = c.view;
    auto o = send(std::move(r));
    SCOPED_TRACE(c.origin ? c.origin : "(none)");
    // A refusal is still taken and answered once with an error. Only a wrong key leads to silence.
    EXPECT_TRUE(o.taken);
    EXPECT_EQ(o.answers, 1);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, "command kv_get not allowed on this window or origin");
  }
  EXPECT_EQ(g_seen.calls, 0);
  auto ok = send(request("cmd/kv_get"));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, "done");
}

TEST(LocalOrigin, IsComparedAsAParsedOrigin) {
  struct Case {
    const char* uri;
    bool local;
  } cases[] = {
      {"tavelo://localhost", true},
      {"tavelo://localhost/index.html?x#y", true},
      {"tavelo://LOCALHOST/index.html", true},
      {"TAVELO://LocalHost", true},
      {"tavelo://user:pw@localhost/", true},   // credentials are no part of an origin
      {"tavelo://localhost:/index.html", true},  // an empty port is no port
      {"tavelo://localhost:80/", false},       // no default port for this scheme
      {"tavelo://localhost:8080/", false},
      {"tavelo://localhost.evil/", false},
      {"tavelo://localhost./", false},
      {"tavelo://evil@localhost.evil/", false},
      {"tavelo://localhost@evil/", false},
      {"tavelo://127.0.0.1/", false},
      {"tavelo-ipc://localhost/", false},
      {"http://localhost/", false},
      {"tavelo:localhost", false},
      {"tavelo://localhost:x/", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_local_origin(c.uri), c.local) << c.uri;
  // The default port of a scheme that has one is no port.
  EXPECT_EQ(shell::parse_origin("HTTPS://Example.org:443/a"), shell::parse_origin("https://example.org"));
  // Port 444 is not the https default, so it stays part of the origin and the two origins differ.
  EXPECT_NE(shell::parse_origin("https://example.org:444"), shell::parse_origin("https://example.org"));
}

TEST_F(BridgeTest, ALocalPageUnderAnotherSpellingIsAdmitted) {
  auto r = request("cmd/kv_get");
  // The view URI's host is compared case-insensitively, as in LocalOrigin.
  r.view_uri = "tavelo://LOCALHOST/index.html";
  EXPECT_TRUE(send(std::move(r)).ok);
}

TEST_F(BridgeTest, EveryCallIsSettledOnceWithAClearText) {
  struct Case {
    std::string route, body, type;
    const char* text;
  } cases[] = {
      {"cmd/Kv_get", "{}", "application/json", "command Kv_get not found"},
      // Where a call goes is settled before its body is read.
      {"cmd/Kv_get", "{not json", "application/json", "command Kv_get not found"},
      {"cmd/Kv_get", "{}", "text/plain", "command Kv_get not found"},
      {"nowhere", "{not json", "application/json", "nowhere not allowed"},
      {"cmd/kv_get", "{not json", "application/json", "the arguments are not valid JSON (kv_get)"},
      {"cmd/kv_get", "{}", "text/plain", "unsupported payload type text/plain (kv_get)"},
      {"cmd/fs_delete", "{}", "application/json", "command fs_delete failed: boom"},
      {"cmd/fs_exists", "{}", "application/json", "command fs_exists gave no answer"},
      {"shell/dialog.open", R"({"directory":"yes"})", "application/json",
       "invalid args `directory` for dialog.open: expected a boolean"},
      {"nowhere", "{}", "application/json", "nowhere not allowed"},
      {"shell/notification.sendNotification", "{}", "application/json",
       "notification.sendNotification not allowed"},
      {"shell/autostart.enable", "{}", "application/json", "autostart.enable not allowed"},
      {"shell/global-shortcut.register", "{}", "application/json", "global-shortcut.register not allowed"},
      {"shell/window.set_size", "{}", "application/json", "window.set_size not allowed"},
      {"shell/window.set_title", "{}", "application/json", "window.set_title not allowed"},
      {"shell/window.close", "{}", "application/json", "window.close not allowed"},
      {"shell/window.set_always_on_top", "{}", "application/json",
       "invalid args `value` for window.set_always_on_top: expected a boolean"},
  };
  // Every case must end in exactly one failed reply, whether the route, the body, the content type
  // or the handler is at fault.
  for (const auto& c : cases) {
    auto o = send(request(c.route, c.body, c.type));
    SCOPED_TRACE(c.route);
    EXPECT_EQ(o.answers, 1);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, c.text);
  }
  // Refused window operations must not touch the window, including set_always_on_top with its bad
  // arguments.
  EXPECT_TRUE(app_.window.calls.empty());
  EXPECT_EQ(g_seen.calls, 2);  // only the two that fail inside the handler got there
}

TEST_F(BridgeTest, RawBytesAndHeadersReachTheHandlerIntact) {
  // A body of 10 bytes that starts with a NUL and contains 0xff. It must pass through byte for
  // byte, not be cut at the NUL or re-encoded.
  std::string body("\x00\x01\xff{\"a\":1}", 10);
  auto r = request("cmd/kv_get", body, "application/octet-stream");
  r.headers.add("X-Id", "+007");
  auto o = send(std::move(r));
  EXPECT_TRUE(o.ok);
  ASSERT_EQ(g_seen.calls, 1);
  // With application/octet-stream the payload holds RawBody, not json.
  auto* raw = std::get_if<shell::RawBody>(&g_seen.payload);
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->bytes.data()), raw->bytes.size()), body);
  // Header values are passed on untouched, with the leading plus sign and zeros kept.
  EXPECT_EQ(g_seen.x_id, "+007");
}

TEST_F(BridgeTest, ACommandThatStreamsGetsARawBodyUnreadAndAJsonBodyParsed) {
  // The fourth argument picks which command names get their raw body as a stream; here only kv_get
  // does.
  shell::Bridge streaming{app_, "secret", &recording_handler,
                          [](std::string_view name) { return name == "kv_get"; }};
  auto answer = [](shell::BridgeReply) {};
  auto raw = request("cmd/kv_get", "bytes", "application/octet-stream");
  auto* body = raw.body.get();
  ASSERT_TRUE(streaming.handle(std::move(raw), answer));
  // The handler gets the very body object that was in the request, with nothing read from it yet.
  // The RawBody in the payload stays empty.
  ASSERT_EQ(g_seen.stream.get(), body);
  EXPECT_EQ(std::get<shell::RawBody>(g_seen.payload).bytes.size(), 0u);
  std::uint8_t first[5];
  std::optional<std::size_t> got;
  // The first read returns all 5 bytes of "bytes", proving the bridge consumed none of the body.
  g_seen.stream->read(first, [&](Result<std::size_t> n) { got = *n; });
  EXPECT_EQ(got, 5u) << "the body reaches the command from its first byte";

  // Even for a streaming command, a JSON body is read and parsed as usual, and no stream is handed
  // on.
  ASSERT_TRUE(streaming.handle(request("cmd/kv_get", R"({"a":1})"), answer));
  EXPECT_EQ(g_seen.stream, nullptr);
  EXPECT_EQ(std::get<json>(g_seen.payload), json::parse(R"({"a":1})"));
}

TEST_F(BridgeTest, EmptyBodyMeansNoArguments) {
  // An empty body with no Content-Type is accepted and becomes an empty JSON object, so commands
  // see no arguments rather than an error.
  auto o = send(request("cmd/kv_get", "", ""));
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(std::get<json>(g_seen.payload), json::object());
}

TEST(LoneSurrogates, EachLoneHalfBecomesTheReplacementCharacter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"t":"a\ud83d"})", R"({"t":"a\uFFFD"})"},              // cut after the high half
      {R"({"t":"\ude00b"})", R"({"t":"\uFFFDb"})"},              // a low half alone
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\uFFFD\ud83d\ude00"})"},
      {R"({"t":"\uD83D\uDE00"})", R"({"t":"\uD83D\uDE00"})"},  // a whole pair stays
      {R"({"t":"\\ud83d"})", R"({"t":"\\ud83d"})"},            // an escaped backslash, no escape
      {R"({"t":"\"\ud800"})", R"({"t":"\"\uFFFD"})"},
      {R"({"\udc00":1})", R"({"\uFFFD":1})"},                   // in a key too
      {R"({"t":"\ud83d\u0041"})", R"({"t":"\uFFFD\u0041"})"},
      {R"({"t":"\ud83)", R"({"t":"\ud83)"},                     // cut short: left to the parser
      {R"(ud800)", R"(ud800)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::mend_lone_surrogates(c.in), c.out) << c.in;
}

TEST_F(BridgeTest, ALoneSurrogateIsTakenAsTheReplacementCharacter) {
  auto o = send(request("cmd/kv_get", R"({"key":"chat","value":"preview \ud83d"})"));
  EXPECT_TRUE(o.ok);
  ASSERT_EQ(g_seen.calls, 1);
  // U+FFFD arrives in the payload as its UTF-8 bytes EF BF BD.
  EXPECT_EQ(std::get<json>(g_seen.payload)["value"], "preview \xEF\xBF\xBD");
  // Still no JSON: the mending makes nothing valid that was not.
  auto bad = send(request("cmd/kv_get", R"({"value":"\ud83d)"));
  EXPECT_EQ(bad.value, "the arguments are not valid JSON (kv_get)");
}

TEST_F(BridgeTest, GrantedWindowOperationsReachTheMainWindow) {
  struct Case {
    const char* route;
    const char* body;
    const char* call;  // what the window saw, "" for a query
    json answer;
  } cases[] = {
      {"shell/window.hide", "{}", "hide", nullptr},
      {"shell/window.show", "{}", "show", nullptr},
      {"shell/window.minimize", "{}", "minimize", nullptr},
      {"shell/window.unminimize", "{}", "unminimize", nullptr},
      {"shell/window.set_focus", "{}", "set_focus", nullptr},
      {"shell/window.set_always_on_top", R"({"value":false})", "above:0", nullptr},
      {"shell/window.set_always_on_bottom", R"({"value":true})", "below:1", nullptr},
      {"shell/window.set_fullscreen", R"({"value":true})", "fullscreen:1", nullptr},
      {"shell/window.set_resizable", R"({"value":false})", "resizable:0", nullptr},
      {"shell/window.set_skip_taskbar", R"({"value":true})", "skip:1", nullptr},
      {"shell/window.start_dragging", "{}", "drag", nullptr},
      {"shell/window.toggle_maximize", "{}", "toggle_maximize", nullptr},
      {"shell/window.is_maximized", "{}", "", true},
      {"shell/window.is_resizable", "{}", "", false},
      {"shell/window.is_visible", "{}", "", true},
  };
  // window.calls is cleared per case, so each case checks only the call it caused.
  for (const auto& c : cases) {
    app_.window.calls.clear();
    auto o = send(request(c.route, c.body));
    SCOPED_TRACE(c.route);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.value, c.answer);
    // Queries have an empty call string and are checked only through their answer. Actions answer
    // null.
    if (*c.call) {
      EXPECT_EQ(app_.window.calls, std::vector<std::string>{c.call});
    }
  }
  EXPECT_EQ(g_seen.calls, 0);  // shell operations never reach the command handler
}

TEST_F(BridgeTest, OpenDialogAnswersThePathsOrNull) {
  struct Case {
    const char* options;
    std::vector<std::string> picked;
    json answer;
  } cases[] = {
      {R"({"directory":true})", {"/home/u/Saved"}, "/home/u/Saved"},
      {R"({})", {"/home/u/a.txt"}, "/home/u/a.txt"},
      {R"({"multiple":true})", {"/home/u/a.txt", "/home/u/b.txt"}, json{"/home/u/a.txt", "/home/u/b.txt"}},
      {R"({"multiple":true})", {"/home/u/a.txt"}, json{"/home/u/a.txt"}},
      {R"({"multiple":true})", {}, nullptr},
      {R"({"directory":true})", {}, nullptr},
      {R"(null)", {}, nullptr},
      {R"({"directory":true})", {"/home/u/\xff\xfe"}, "/home/u/\xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8
  };
  // app_.picked sets what the fake dialog returns. One pick answers a string unless multiple is
  // set, multiple answers an array, and no pick answers null.
  for (const auto& c : cases) {
    app_.picked = c.picked;
    auto o = send(request("shell/dialog.open", c.options));
    SCOPED_TRACE(c.options);
    EXPECT_TRUE(o.ok);
    // In the last case, each invalid byte 0xff and 0xfe becomes one UTF-8 replacement character in
    // the answer.
    EXPECT_EQ(o.value, c.answer);
  }
  // A pick adds nothing to the local-file scope.
  EXPECT_FALSE(app_.scope.admits("/home/u/Saved"));
}

TEST_F(BridgeTest, OpenDialogTakesThePagesOptions) {
  app_.picked = {};
  // A leading dot is stripped from ".JPG" and the case is kept. The unknown key "recursive" is
  // ignored rather than refused.
  auto o = send(request("shell/dialog.open", R"({"directory":false,"multiple":true,"title":"اختر",
      "defaultPath":"/home/u","filters":[{"name":"Pictures","extensions":["png",".JPG","*"]}],"recursive":1})"));
  ASSERT_TRUE(o.ok);
  const auto& a = app_.asked;
  EXPECT_FALSE(a.directory);
  EXPECT_TRUE(a.multiple);
  EXPECT_EQ(a.title, "اختر");
  EXPECT_EQ(a.default_path, "/home/u");
  ASSERT_EQ(a.filters.size(), 1u);
  EXPECT_EQ(a.filters[0].name, "Pictures");
  EXPECT_EQ(a.filters[0].extensions, (std::vector<std::string>{"png", "JPG", "*"}));

  struct Bad {
    const char* options;
    const char* text;
  } bad[] = {
      {R"({"multiple":1})", "invalid args `multiple` for dialog.open: expected a boolean"},
      {R"({"title":3})", "invalid args `title` for dialog.open: expected a string"},
      {R"({"defaultPath":["/"]})", "invalid args `defaultPath` for dialog.open: expected a string"},
      {R"({"filters":{}})", "invalid args `filters` for dialog.open: expected an array of {name: string, "
                            "extensions: array of strings}"},
      {R"({"filters":[{"name":"x"}]})", "invalid args `filters` for dialog.open: expected an array of {name: "
                                        "string, extensions: array of strings}"},
      {R"({"filters":[{"name":"x","extensions":[1]}]})", "invalid args `filters` for dialog.open: expected an "
                                                         "array of {name: string, extensions: array of strings}"},
      {R"([true])", "invalid args for dialog.open: expected an object of options"},
  };
  // dialogs_shown is recorded first, so the final check can prove that every bad-option case was
  // refused before any dialog opened.
  int shown = app_.dialogs_shown;
  for (const auto& c : bad) {
    auto r = send(request("shell/dialog.open", c.options));
    SCOPED_TRACE(c.options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.text);
  }
  // Raw bytes are refused for dialog.open with their own reason, rather than being parsed as
  // options.
  auto raw = send(request("shell/dialog.open", "x", "application/octet-stream"));
  EXPECT_EQ(raw.value, "invalid args for dialog.open: raw bytes received instead of options");
  EXPECT_EQ(app_.dialogs_shown, shown);  // none of them showed a dialog
}

TEST(BridgeScript, CarriesTheKeyAndTheSchemes) {
  std::string s = shell::bridge_script("k3y");
  // The key is embedded as a single-quoted script string, so the page script can send it back in
  // X-Tavelo-Key.
  EXPECT_NE(s.find("'k3y'"), std::string::npos);
  EXPECT_NE(s.find("tavelo-ipc://localhost/"), std::string::npos);
  EXPECT_EQ(s.find('@'), std::string::npos);  // every placeholder filled
}
