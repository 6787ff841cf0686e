#pragma once
// Files dropped on the page's view from another program, held for the page
// to take: the engine no longer hands them over itself (see
// shell/gtk/drop_files.hpp). The backend only reports what was dropped; what
// is served, to whom and how often is decided here.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/command.hpp"

namespace tavelo::shell {

// One local path the backend saw dropped.
struct DroppedPath {
  std::string path;  // absolute
  std::string type;  // MIME type the desktop gives the name; "" when unknown
};

// The drops the page may take. Registered by the backend as a facility of
// its own; main loop only.
class DropInbox final : public Facility {
 public:
  // A drop holds at most this many files, each at most kMaxFileSize bytes and
  // all together at most kMaxDropSize; files beyond are left out. Every byte
  // passes through memory in one piece, so these are kept well below what
  // would exhaust it.
  static constexpr std::size_t kMaxFiles = 64;
  static constexpr std::uint64_t kMaxFileSize = std::uint64_t{2} << 30;  // 2 GiB
  static constexpr std::uint64_t kMaxDropSize = std::uint64_t{4} << 30;  // 4 GiB
  // The page claims a drop right after its drop event, and then fetches its
  // files one after another; anything slower is no longer that drop.
  static constexpr std::chrono::seconds kClaimWithin{10};
  static constexpr std::chrono::seconds kFetchWithin{30};
  // Claimed drops still being fetched; the oldest is forgotten past this.
  static constexpr std::size_t kMaxClaimed = 4;

  using Clock = std::chrono::steady_clock;
  explicit DropInbox(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

  std::string_view name() const override { return "drop"; }
  Result<void> init(App&) override { return {}; }

  // These paths were dropped just now. Keeps the regular files among them
  // (links followed) within the caps, as the drop not yet claimed, in place
  // of any earlier one. Returns how many files it kept; with none, nothing
  // is pending.
  std::size_t offer(const std::vector<DroppedPath>& paths);

  // The drop not yet claimed, once: {"token", "files": [{"name", "type",
  // "size", "lastModified"}]}; null when there is none.
  nlohmann::json claim();

  // The bytes of file `index` of the claimed drop `token`, once per file.
  Result<std::string> take(std::string_view token, std::uint64_t index);

 private:
  struct File {
    std::string path, name, type;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    bool taken = false;
  };
  struct Drop {
    std::string token;
    std::vector<File> files;
    Clock::time_point deadline;
  };
  void forget_expired();

  std::function<Clock::time_point()> now_;
  std::optional<Drop> pending_;
  std::vector<Drop> claimed_;
};

// The bridge's "drop.<op>" calls: "files" claims the pending drop (payload
// ignored), "file" with {"token": text, "index": number} answers the file's
// bytes as the reply's body, unchanged. `inbox` may be null: nothing is ever
// pending then.
BridgeReply drop_call(DropInbox* inbox, std::string_view op, const Payload& payload);

}  // namespace tavelo::shell
