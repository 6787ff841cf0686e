#pragma once
// Files dragged onto the page's view from another program. The engine gives
// the page none of them (see shell/gtk/drop_files.hpp), so the bridge script
// has the engine's own file chooser pick them, once, right after the drop:
// files picked there are backed by their paths and stream from disk. The
// backend reports what is dragged and dropped and forwards the chooser's
// request; what counts, for which request and how often is decided here.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::shell {

// Main loop only.
class DropInbox {
 public:
  // The bridge script's chooser for a drop asks for this type followed by
  // the drop's token (lower-case: the engine lower-cases the types).
  static constexpr std::string_view kChooserType = "application/x-tavelo-drop.";
  // The script opens its chooser as soon as it hears of the drop; a request
  // later than this is no longer that drop's.
  static constexpr std::chrono::seconds kChooseWithin{10};

  using Clock = std::chrono::steady_clock;
  explicit DropInbox(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

  // Whether a drag of these local paths (from another program) carries
  // anything the page would be handed on a drop.
  bool carries_files(const std::vector<std::string>& paths) const;

  // These local paths (from another program) were dropped just now. Keeps
  // the ones the page is handed, in their order: regular files and folders,
  // links followed; anything else, or gone, is left out. The kept drop
  // replaces any earlier one. Returns how many were kept.
  std::size_t offer(const std::vector<std::string>& paths);

  // The type the chooser of the drop just offered asks for; "" when none.
  std::string chooser_type() const;

  // How to answer a file chooser the page opened, given the types it asks for.
  struct Choice {
    enum Kind { NotOurs, Cancel, Select } kind = NotOurs;
    std::vector<std::string> paths;  // Select only
  };
  // The bridge script's chooser for the drop on offer gets its paths, once;
  // any other request of the script's type is cancelled; every other
  // chooser is not ours to answer.
  Choice choose(const std::vector<std::string>& types);

 private:
  struct Drop {
    std::string token;
    std::vector<std::string> paths;
    Clock::time_point deadline;
  };
  std::function<Clock::time_point()> now_;
  std::optional<Drop> pending_;
};

}  // namespace tavelo::shell
