#pragma once
// When the user asked for a window to come forward. A desktop that prevents
// focus stealing gives the focus only to a request that is newer than the
// user's latest action elsewhere, so a request carries the moment of the
// input event behind it, in the desktop's own clock.
#include <cstdint>
#include <optional>

namespace tavelo::shell {

class UserTime {
 public:
  // Unknown: the latest input the program itself received stands in, as for
  // the page's own requests.
  constexpr UserTime() = default;
  // The time stamp of the input event behind the request; 0 is unknown.
  static constexpr UserTime of_event(std::uint32_t stamp) {
    return stamp ? UserTime(Kind::Event, stamp) : UserTime();
  }
  // The desktop's present moment: for a request the user made through no
  // input event of ours that must still win the focus (a notification that
  // asks for the window, a tray host's call).
  static constexpr UserTime now() { return UserTime(Kind::Now, 0); }

  constexpr bool is_now() const { return kind_ == Kind::Now; }
  constexpr std::optional<std::uint32_t> stamp() const {
    return kind_ == Kind::Event ? std::optional<std::uint32_t>(stamp_) : std::nullopt;
  }
  constexpr bool operator==(const UserTime&) const = default;

 private:
  enum class Kind : std::uint8_t { Latest, Event, Now };
  constexpr UserTime(Kind kind, std::uint32_t stamp) : kind_(kind), stamp_(stamp) {}
  Kind kind_ = Kind::Latest;
  std::uint32_t stamp_ = 0;
};

}  // namespace tavelo::shell
