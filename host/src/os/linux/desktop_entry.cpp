// The program's identity and start at login as freedesktop desktop entries:
// $XDG_DATA_HOME/applications/<id>.desktop names the sender of the program's
// notifications, $XDG_CONFIG_HOME/autostart/<id>.desktop starts it at login.

#include "os/linux/desktop_entry.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "os/app_identity.hpp"
#include "os/error_text.hpp"
#include "os/file_ops.hpp"
#include "os/known_folders.hpp"

namespace tavelo::os {

namespace {

std::string valid_utf8(std::string_view s) {
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

// The escapes of a string value. Blanks at either end would be trimmed by
// readers, so they are written as \s; other control characters cannot be
// written at all.
std::string escape_value(std::string_view raw) {
  std::string s = valid_utf8(raw), out;
  std::size_t first = s.find_first_not_of(' '), last = s.find_last_not_of(' ');
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool edge = first == std::string::npos || i < first || i > last;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += edge ? "\\s" : " "; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) out += "\xEF\xBF\xBD";
        else out += c;
    }
  }
  return out;
}

// One argument of Exec: quoted when it holds a reserved character, and every
// '%' doubled so that no field code is seen in it.
std::string exec_arg(std::string_view arg) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') out += '%';
    else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::optional<std::string> own_executable() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Rebuilt while running: the link names the old file; the new one starts.
  constexpr std::string_view deleted = " (deleted)";
  if (buf.size() > deleted.size() && buf.ends_with(deleted) && !path_exists(buf))
    buf.resize(buf.size() - deleted.size());
  return buf;
}

std::optional<std::string> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return join_path(home, ".config");
  const char* g = g_get_home_dir();
  if (g && *g) return join_path(g, ".config");
  return std::nullopt;
}

Result<void> write_entry(const std::optional<std::string>& base, const char* sub, const std::string& identifier,
                         DesktopEntry entry) {
  if (!base) return fail("no folder for desktop entries");
  auto exe = own_executable();
  if (!exe) return fail(last_os_error());
  entry.exec.insert(entry.exec.begin(), *exe);
  std::string dir = join_path(*base, sub);
  if (auto made = create_dir_all(dir); !made) return made;
  return replace_file_if_changed(join_path(dir, identifier + ".desktop"), desktop_entry_text(entry));
}

}  // namespace

std::string desktop_entry_text(const DesktopEntry& e) {
  std::string exec;
  for (const auto& arg : e.exec) {
    if (!exec.empty()) exec += ' ';
    exec += exec_arg(arg);
  }
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + escape_value(e.name) + "\n";
  out += "Exec=" + escape_value(exec) + "\n";
  if (e.icon) out += "Icon=" + escape_value(*e.icon) + "\n";
  if (e.startup_wm_class) out += "StartupWMClass=" + escape_value(*e.startup_wm_class) + "\n";
  if (e.no_display) out += "NoDisplay=true\n";
  return out;
}

Result<void> register_app_identity(const AppIdentity& id) {
  // Not a launcher of its own: the entry only names and pictures the program.
  return write_entry(roaming_app_data_dir(), "applications", id.identifier,
                     {id.display_name, {}, id.icon_path, id.identifier, true});
}

Result<void> enable_start_at_login(const std::string& identifier, const std::string& display_name,
                                   const std::vector<std::string>& args) {
  // Written whole, so an entry the user switched off (Hidden=true) is on again.
  return write_entry(config_home(), "autostart", identifier, {display_name, args, {}, {}, false});
}

}  // namespace tavelo::os
