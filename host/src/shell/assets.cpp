/*
 * Serves the embedded front-end files. A request path is normalised, looked up in the sorted table
 * with fallbacks, brotli-decoded into a new buffer, and typed from its bytes or its extension.
 * uri_path_and_query cuts a full URI down to the path that serve_asset takes.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace tavelo::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  // The binary search depends on entries being sorted in byte order, the same order that
  // string_view's < uses.
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after '%'; a short or malformed one such as "%4" or "%zz" is
    // copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string normalise_request_path(std::string_view raw) {
  auto cut = raw.find_first_of("?#");
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  // Only one trailing slash goes, so "/docs/" looks up "/docs". The query is cut before decoding,
  // so an escaped "%3F" stays in the path.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) path = "/index.html";
  return path;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view raw_path) {
  std::string path = normalise_request_path(raw_path);
  // Tried in order: exact, with ".html", as a folder's index, then the root index, so an unknown
  // path gets /index.html when the table has it.
  if (auto* e = table.find(path)) return e;
  if (auto* e = table.find(path + ".html")) return e;
  if (auto* e = table.find(path + "/index.html")) return e;
  return table.find("/index.html");
}

std::optional<std::vector<std::uint8_t>> decode_asset(const AssetEntry& entry) {
  std::vector<std::uint8_t> out(entry.raw_size);
  std::size_t decoded = entry.raw_size;
  // An empty file still has a (tiny) stream; BrotliDecoderDecompress needs a
  // non-null output pointer.
  std::uint8_t dummy = 0;
  auto rc = BrotliDecoderDecompress(entry.size, entry.data, &decoded,
                                    out.empty() ? &dummy : out.data());
  // A stream that decodes to a length other than the recorded raw_size counts as a failure.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.raw_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The PNG signature wins over the extension; every other type comes from the path's suffix
  // alone.
  if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0)
    return "image/png";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<Asset> serve_asset(const AssetTable& table, std::string_view raw_path) {
  const AssetEntry* entry = resolve_asset(table, raw_path);
  if (!entry) return std::nullopt;
  auto bytes = decode_asset(*entry);
  if (!bytes) return std::nullopt;
  auto type = content_type_for(entry->path, *bytes);
  return Asset{std::move(*bytes), type};
}

}  // namespace tavelo::shell

namespace tavelo::shell {
std::string_view uri_path_and_query(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) return "/";
  auto slash = uri.find_first_of("/?#", sep + 3);
  if (slash == std::string_view::npos) return "/";
  auto rest = uri.substr(slash);
  if (rest.front() != '/') return "/";
  return rest;
}

}  // namespace tavelo::shell
