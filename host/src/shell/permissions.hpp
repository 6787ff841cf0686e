#pragma once
// What a page may use beyond plain script (camera, microphone, location,
// notifications, reading the clipboard, the list of capture devices): only
// the window's own pages may ask, the user answers once per run, and a
// request is always answered. Main loop only.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavelo::shell {

enum class Capability : std::uint8_t {
  Camera = 1 << 0,
  Microphone = 1 << 1,
  Location = 1 << 2,
  Notifications = 1 << 3,
  ClipboardRead = 1 << 4,
  DeviceInfo = 1 << 5,
};

// A request can name several at once (a call with sound and picture).
class Capabilities {
 public:
  constexpr Capabilities() = default;
  constexpr Capabilities(Capability c) : bits_(static_cast<std::uint8_t>(c)) {}
  constexpr Capabilities operator|(Capabilities o) const { return from_bits(bits_ | o.bits_); }
  constexpr bool has(Capability c) const { return bits_ & static_cast<std::uint8_t>(c); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const Capabilities&) const = default;

 private:
  static constexpr Capabilities from_bits(unsigned b) {
    Capabilities c;
    c.bits_ = static_cast<std::uint8_t>(b);
    return c;
  }
  std::uint8_t bits_ = 0;
};
constexpr Capabilities operator|(Capability a, Capability b) { return Capabilities(a) | b; }

// What the user reads in the prompt. Arabic first, English beneath.
struct PromptText {
  std::string question;   // Arabic: what is asked, by whom
  std::string secondary;  // the same in English
  std::string allow;      // button labels
  std::string block;
};
// `name` is the program's name in Arabic, `english_name` in English.
PromptText prompt_text(Capabilities wanted, std::string_view name, std::string_view english_name);

// The window side: whether it can show a prompt now, and showing one. The
// prompt calls `done` exactly once (true: allowed), also when it is closed
// without an answer.
class PromptSurface {
 public:
  virtual ~PromptSurface() = default;
  virtual bool can_prompt() const = 0;
  virtual void prompt(const PromptText& text, std::function<void(bool allowed)> done) = 0;
};

enum class PermissionState : std::uint8_t { Granted, Denied, Prompt };

class PermissionBroker {
 public:
  // More requests than this waiting for the user are refused.
  static constexpr std::size_t kMaxWaiting = 16;

  // `name` and `english_name` are what the prompt calls the program.
  PermissionBroker(PromptSurface& surface, std::string name, std::string english_name)
      : surface_(surface), name_(std::move(name)), english_name_(std::move(english_name)) {}
  ~PermissionBroker();
  PermissionBroker(const PermissionBroker&) = delete;
  PermissionBroker& operator=(const PermissionBroker&) = delete;

  // `origin` is the requesting page's origin or address; `answer` is called
  // exactly once, perhaps before this returns.
  void request(std::string_view origin, Capabilities wanted, std::function<void(bool allowed)> answer);
  // What the page's permission query learns, without asking.
  PermissionState state(std::string_view origin, Capabilities wanted) const;
  // The window can show prompts again (shown, restored): ask what waits.
  void surface_ready();
  // Every waiting request is refused (the window is going away).
  void refuse_all();

 private:
  struct Waiting {
    Capabilities wanted;
    std::function<void(bool)> answer;
  };
  std::optional<bool> remembered(Capabilities wanted) const;
  void pump();

  PromptSurface& surface_;
  std::string name_, english_name_;
  Capabilities allowed_, blocked_;
  std::deque<Waiting> waiting_;
  std::optional<Waiting> asking_;  // the one the prompt on screen is about
  bool pumping_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavelo::shell
