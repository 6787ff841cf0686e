#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::shell {
// The three custom schemes: the local origin serving the embedded pages, the
// bridge the page calls the host through, and the local-file protocol.
inline constexpr std::string_view kLocalScheme = "tavelo";
inline constexpr std::string_view kLocalOrigin = "tavelo://localhost";
inline constexpr std::string_view kBridgeScheme = "tavelo-ipc";
inline constexpr std::string_view kAssetScheme = "tavelo-asset";

// The origin of an address: scheme and host in lower case, the port unless
// it is the scheme's default. Nothing for an address without "scheme://"
// or with a port that is no number.
struct Origin {
  std::string scheme, host;
  std::optional<unsigned> port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> parse_origin(std::string_view uri);

// Whether an address (or an origin's text) lies at the local origin. Every
// decision about "the window's own pages" is taken here.
bool is_local_origin(std::string_view uri);
}  // namespace tavelo::shell
