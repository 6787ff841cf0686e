#pragma once
// The road of one page call, independent of the engine: the call key, the
// permission check, payload decoding, and where the call goes.

#include <functional>
#include <string>
#include <string_view>

#include "shell/body.hpp"
#include "shell/command.hpp"

namespace tavelo::shell {

class App;

// A call as the engine delivered it to the bridge scheme.
struct BridgeRequest {
  std::string_view method;
  std::string_view uri;  // tavelo-ipc://localhost/<route>
  Headers headers;       // lower-case names; includes the engine-set "origin"
  BodyPtr body;          // nullptr: no body
  std::string_view window_label;  // the window of the sending view ("" if none)
  std::string_view view_uri;      // the view's (top frame's) address
};

// How the bridge answers: status 200 carries the value, 400 the rejection;
// both bodies are JSON.
struct BridgeReply {
  bool ok;
  std::string json;  // the body: JSON, or raw bytes for a byte answer
  std::string_view content_type = "application/json";
};

// The per-run call key: random, known only to the injected script.
std::string make_call_key();
// Compares a secret without telling by its timing how much of it matched.
bool same_secret(std::string_view a, std::string_view b);

// The script injected at document start into the top frame.
std::string bridge_script(std::string_view call_key);
// Scripts the backend runs in the top frame to tell the bridge script that
// the drag over the window carries files (or not), and that a drop with
// `count` files came whose chooser asks for `chooser_type`.
std::string drag_notice_script(bool carries_files);
std::string drop_notice_script(std::string_view chooser_type, std::size_t count);

inline constexpr std::string_view kCallKeyHeader = "x-tavelo-key";

class Bridge {
 public:
  Bridge(App& app, std::string call_key, CommandHandler handler, BodyStreaming streaming = nullptr)
      : app_(app), key_(std::move(call_key)), handler_(handler), streaming_(streaming) {}

  const std::string& call_key() const { return key_; }
  // Whether the call carries this run's key; checked before its body is read,
  // so that a keyless call costs nothing.
  bool has_call_key(const Headers& headers) const;

  // Routes one call. `answer` is called exactly once, now or later (once the
  // body is read, or when the user is done with the open dialog), unless
  // the call lacks the key: then it is never called and the function returns
  // false. Whatever can be answered from the call's address and headers is
  // answered before the body is read. Main loop only.
  bool handle(BridgeRequest request, std::function<void(BridgeReply)> answer);

 private:
  void route(BridgeRequest& request, const std::function<void(BridgeReply)>& answer);
  void run_command(std::string name, Payload payload, BodyPtr stream, Headers headers,
                   const std::function<void(BridgeReply)>& answer);

  App& app_;
  std::string key_;
  CommandHandler handler_;
  BodyStreaming streaming_;
};

// JSON text with each escape of a lone surrogate (\uD800-\uDFFF without its
// other half) turned into \uFFFD; everything else unchanged.
std::string mend_lone_surrogates(std::string_view json_text);

// JSON string of a rejection text.
std::string json_text(std::string_view text);

}  // namespace tavelo::shell
