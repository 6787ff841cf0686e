#pragma once
// One call of a native command, as the shell hands it to the host.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavelo::shell {

class App;
class BodyStream;

// Raw request body; `owner` keeps the engine's buffer alive without a copy.
struct RawBody {
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const void> owner;
};

using Payload = std::variant<nlohmann::json, RawBody>;

// Header names are kept in lower case.
class Headers {
 public:
  void add(std::string name, std::string value);
  const std::string* find(std::string_view lower_name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// What the permission check found; handed over with the call, read by none.
struct PermissionEntry {
  std::string window;
  std::string origin;
};

// Settles a call once: with a JSON value (success) or a JSON value as the
// rejection. Later attempts do nothing. A handler that answers later moves
// the responder out of the call; the one left behind counts as settled.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    sink_ = std::exchange(other.sink_, nullptr);
    return *this;
  }

  void resolve(std::string json_text) { settle(true, std::move(json_text)); }
  void reject(std::string json_text) { settle(false, std::move(json_text)); }
  bool settled() const { return !sink_; }

 private:
  void settle(bool ok, std::string text) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(text));
  }
  Sink sink_;
};

struct CommandCall {
  std::string name;
  Payload payload;
  // The raw body still to be read, for a command that takes its body as it
  // arrives (see BodyStreaming); the payload is then an empty RawBody.
  std::shared_ptr<BodyStream> body_stream;
  Headers headers;
  App* app = nullptr;
  PermissionEntry permission;
  Responder responder;
};

// Returns whether it handled the call; an unhandled call is still unsettled
// and the shell rejects it as not found. Main loop only.
using CommandHandler = bool (*)(CommandCall& call);

// Whether the named command takes a raw body as it arrives rather than whole.
using BodyStreaming = bool (*)(std::string_view name);

}  // namespace tavelo::shell
