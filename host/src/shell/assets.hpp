#pragma once
// The embedded front-end files: one brotli stream per file, sorted by path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::shell {

struct AssetEntry {
  std::string_view path;  // "/boot.html"
  const std::uint8_t* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // uncompressed
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by path, byte order
  const AssetEntry* find(std::string_view path) const;
};

// The generated table of the front-end folder this program was built with.
const AssetTable& embedded_assets();

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;
};

// The request path as it arrives (query included): query dropped, one
// trailing "/" removed, percent-escapes undone, empty meaning /index.html.
std::string normalise_request_path(std::string_view raw);

// The entry a request path is served from, after the fallbacks.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view raw_path);

std::optional<std::vector<std::uint8_t>> decode_asset(const AssetEntry& entry);
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

// Lookup, decode and type in one: what the local origin serves.
std::optional<Asset> serve_asset(const AssetTable& table, std::string_view raw_path);

std::string percent_decode(std::string_view s);

}  // namespace tavelo::shell

namespace tavelo::shell {
// "scheme://host/p?q" -> "/p?q" ("/" when there is no path).
std::string_view uri_path_and_query(std::string_view uri);
}  // namespace tavelo::shell
