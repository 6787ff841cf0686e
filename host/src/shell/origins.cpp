/*
 * Reduces an address to its origin and tests it against the local origin. parse_origin takes the
 * scheme before "://", cuts the rest at the first "/", "?", "#" or backslash, drops any user part,
 * splits host from port and lower-cases both names; is_local_origin compares the parts field by
 * field.
 */
#include "shell/origins.hpp"

namespace tavelo::shell {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}
}  // namespace

std::optional<Origin> parse_origin(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = uri.substr(0, sep);
  for (char c : scheme)
    if (!scheme_char(c)) return std::nullopt;
  std::string_view authority = uri.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // The last '@' ends the user part, so "a@b@host" leaves "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  std::size_t host_end = 0;
  // A bracketed host keeps its brackets, and colons inside them are not taken as the port
  // separator.
  if (!authority.empty() && authority.front() == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
  } else {
    host_end = authority.find(':');
    if (host_end == std::string_view::npos) host_end = authority.size();
  }
  host = authority.substr(0, host_end);
  std::string_view rest = authority.substr(host_end);
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    port = rest.substr(1);
  }

  Origin o{lower(scheme), lower(host), std::nullopt};
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + unsigned(c - '0');
      // Checked after each digit, so a long run of digits fails before the value can overflow.
      if (value > 65535) return std::nullopt;
    }
    o.port = static_cast<unsigned>(value);
  }
  if (o.port && o.port == default_port(o.scheme)) o.port.reset();
  return o;
}

bool is_local_origin(std::string_view uri) {
  // Parsed once, on the first call.
  static const Origin local = *parse_origin(kLocalOrigin);
  auto o = parse_origin(uri);
  return o && *o == local;
}

}  // namespace tavelo::shell
