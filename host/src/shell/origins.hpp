#pragma once
#include <string_view>

namespace tavelo::shell {
// The three custom schemes: the local origin serving the embedded pages, the
// bridge the page calls the host through, and the local-file protocol.
inline constexpr std::string_view kLocalScheme = "tavelo";
inline constexpr std::string_view kLocalOrigin = "tavelo://localhost";
inline constexpr std::string_view kBridgeScheme = "tavelo-ipc";
inline constexpr std::string_view kAssetScheme = "tavelo-asset";
}  // namespace tavelo::shell
