/*
 * Answers each page call that reaches the bridge scheme. handle checks the call key, then route
 * turns the address into a command or shell name and checks origin, window and method. It also
 * refuses unknown or ungranted names before any body is read. The body is then either handed to
 * the command handler as a stream, or read whole and decoded as JSON (retried once with lone
 * surrogates mended) or raw bytes. The decoded payload goes to run_command, window_call or the
 * open dialog. Every path answers through one shared flag, so a call is answered at most once, and
 * run_command answers for a handler that gave no answer.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <fstream>
#include <random>

#include "core/thread.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/dialogs.hpp"
#include "shell/origins.hpp"
#include "shell/window.hpp"

namespace tavelo::shell {

using nlohmann::json;

// Turns a text into a JSON string literal; with the replace handler, bytes that are not valid
// UTF-8 come out as U+FFFD instead of making dump throw.
std::string json_text(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Returns 48 lowercase hex characters built from 24 random bytes, two characters per byte.
std::string make_call_key() {
  std::array<unsigned char, 24> raw{};
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  if (!urandom.read(reinterpret_cast<char*>(raw.data()), raw.size())) {
    std::random_device rd;  // only when /dev/urandom is unreadable
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // High nibble first: 0xA7 gives 'a' (0xA7 >> 4 is 10), then '7' (0xA7 & 15).
  for (unsigned char b : raw) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// Differing lengths return at once. For equal lengths every byte pair is XORed into diff, so the
// loop runs the full length wherever the first mismatch lies, and any set bit makes the result
// false.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// A refusal: ok is false and the text goes as a JSON string, which the bridge sends with status
// 400.
BridgeReply reject(std::string_view text) { return {false, json_text(text)}; }
// Texts from the system (a picked folder's name) need not be UTF-8.
BridgeReply resolve(json value) { return {true, value.dump(-1, ' ', false, json::error_handler_t::replace)}; }

// Maps a page name such as "is_visible" to the grant list it is checked in (Op or Query) and to
// its enum value, kept as int so one table holds both enums.
struct WindowRoute {
  std::string_view name;
  enum Kind { Op, Query } kind;
  int id;
};

using config::WindowOp;
using config::WindowQuery;

// toggle_maximize is filed as a Query, so its grant is looked up in window_queries and it is
// carried out in the query switch of window_call.
constexpr WindowRoute kWindowRoutes[] = {
    {"hide", WindowRoute::Op, int(WindowOp::Hide)},
    {"show", WindowRoute::Op, int(WindowOp::Show)},
    {"minimize", WindowRoute::Op, int(WindowOp::Minimize)},
    {"unminimize", WindowRoute::Op, int(WindowOp::Unminimize)},
    {"set_focus", WindowRoute::Op, int(WindowOp::SetFocus)},
    {"set_always_on_top", WindowRoute::Op, int(WindowOp::SetAlwaysOnTop)},
    {"set_always_on_bottom", WindowRoute::Op, int(WindowOp::SetAlwaysOnBottom)},
    {"set_fullscreen", WindowRoute::Op, int(WindowOp::SetFullscreen)},
    {"set_resizable", WindowRoute::Op, int(WindowOp::SetResizable)},
    {"set_skip_taskbar", WindowRoute::Op, int(WindowOp::SetSkipTaskbar)},
    {"start_dragging", WindowRoute::Op, int(WindowOp::StartDragging)},
    {"is_visible", WindowRoute::Query, int(WindowQuery::IsVisible)},
    {"is_minimized", WindowRoute::Query, int(WindowQuery::IsMinimized)},
    {"is_maximized", WindowRoute::Query, int(WindowQuery::IsMaximized)},
    {"is_focused", WindowRoute::Query, int(WindowQuery::IsFocused)},
    {"is_always_on_top", WindowRoute::Query, int(WindowQuery::IsAlwaysOnTop)},
    {"is_resizable", WindowRoute::Query, int(WindowQuery::IsResizable)},
    {"is_fullscreen", WindowRoute::Query, int(WindowQuery::IsFullscreen)},
    {"is_decorated", WindowRoute::Query, int(WindowQuery::IsDecorated)},
    {"toggle_maximize", WindowRoute::Query, int(WindowQuery::ToggleMaximize)},
};

// Linear search by ==; used for the window grants and for command names compared as string_view.
template <class List, class T>
bool contains(const List& list, T value) {
  for (const auto& v : list)
    if (v == value) return true;
  return false;
}

// Setters take {"value": boolean}.
std::optional<bool> flag_argument(const Payload& payload) {
  // Raw-byte payloads, non-objects, and a missing or non-boolean "value" all give nullopt;
  // {"value": 1} is refused, and only true or false pass.
  const json* args = std::get_if<json>(&payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find("value");
  if (it == args->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Looks the name up in the route table and the window's grants, finds the permitted window, then
// runs a query (resolving its boolean) or an op (resolving null). An unknown name finds no route
// and is refused as not allowed, the same as an ungranted one.
BridgeReply window_call(App& app, std::string_view op, const Payload& payload) {
  const auto& perms = app.config().permissions;
  const WindowRoute* route = nullptr;
  for (const auto& r : kWindowRoutes)
    if (r.name == op) route = &r;
  bool granted = route && (route->kind == WindowRoute::Op
                               ? contains(perms.window_ops, WindowOp(route->id))
                               : contains(perms.window_queries, WindowQuery(route->id)));
  if (!granted) return reject("window." + std::string(op) + " not allowed");
  Window* w = app.get_window(perms.window);
  if (!w) return reject("window " + std::string(perms.window) + " not found");

  // Each query case returns, so only ops reach the switch below.
  if (route->kind == WindowRoute::Query) {
    switch (WindowQuery(route->id)) {
      case WindowQuery::IsVisible: return resolve(w->is_visible());
      case WindowQuery::IsMinimized: return resolve(w->is_minimized());
      case WindowQuery::IsMaximized: return resolve(w->is_maximized());
      case WindowQuery::IsFocused: return resolve(w->is_focused());
      case WindowQuery::IsAlwaysOnTop: return resolve(w->is_always_on_top());
      case WindowQuery::IsResizable: return resolve(w->is_resizable());
      case WindowQuery::IsFullscreen: return resolve(w->is_fullscreen());
      case WindowQuery::IsDecorated: return resolve(w->is_decorated());
      case WindowQuery::ToggleMaximize: w->toggle_maximize(); return resolve(nullptr);
    }
  }
  // A setter is refused without touching the window when the payload lacks a boolean value;
  // otherwise the setter runs and the call resolves null.
  auto needs_flag = [&](auto apply) {
    auto v = flag_argument(payload);
    if (!v) return reject("invalid args `value` for window." + std::string(op) + ": expected a boolean");
    apply(*v);
    return resolve(nullptr);
  };
  // Ops without arguments break out and resolve null below.
  switch (WindowOp(route->id)) {
    case WindowOp::Hide: w->hide(); break;
    case WindowOp::Show: w->show(); break;
    case WindowOp::Minimize: w->minimize(); break;
    case WindowOp::Unminimize: w->unminimize(); break;
    case WindowOp::SetFocus: w->set_focus(); break;
    case WindowOp::StartDragging: w->start_dragging(); break;
    case WindowOp::SetAlwaysOnTop: return needs_flag([&](bool v) { w->set_always_on_top(v); });
    case WindowOp::SetAlwaysOnBottom: return needs_flag([&](bool v) { w->set_always_on_bottom(v); });
    case WindowOp::SetFullscreen: return needs_flag([&](bool v) { w->set_fullscreen(v); });
    case WindowOp::SetResizable: return needs_flag([&](bool v) { w->set_resizable(v); });
    case WindowOp::SetSkipTaskbar: return needs_flag([&](bool v) { w->set_skip_taskbar(v); });
  }
  return resolve(nullptr);
}

// Reads four hex digits of either case starting at `at`. Returns -1 when fewer than four
// characters remain or one is not hex, so "d83d" gives 0xD83D and "d83" at the end gives -1.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string mend_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == 'u') {
      int v = hex4(text, i + 2);
      bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
      if (high && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
        int w = hex4(text, i + 8);
        if (w >= 0xDC00 && w <= 0xDFFF) {
          out.append(text.substr(i, 12));
          i += 12;
          continue;
        }
      }
      if (high || low) {
        out.append("\\uFFFD");
        i += 6;
        continue;
      }
    }
    // Any other escape goes as it is, its second character included, so that
    // an escaped quote or backslash is never taken for the string's end.
    out.append(text.substr(i, std::min<std::size_t>(2, text.size() - i)));
    // At a trailing backslash only one character is copied and i passes the end, which ends the
    // loop.
    i += 2;
  }
  return out;
}

namespace {

enum class BodyKind { Json, Raw, Unsupported };

// The body's declared type, known before the body is read.
BodyKind body_kind(const Headers& headers, std::string& type) {
  // Only the media type before any ';' counts, compared exactly. "application/json; charset=utf-8"
  // is Json, a missing header gives the empty type and so Json, and "Application/JSON" is
  // Unsupported. The bare type is left in `type` for the rejection text.
  const std::string* declared = headers.find("content-type");
  std::string_view t = declared ? std::string_view(*declared) : std::string_view{};
  if (auto semi = t.find(';'); semi != std::string_view::npos) t = t.substr(0, semi);
  type = std::string(t);
  if (t == "application/octet-stream") return BodyKind::Raw;
  if (t == "application/json" || t.empty()) return BodyKind::Json;
  return BodyKind::Unsupported;
}

// Decodes a body read whole: JSON arguments, or raw bytes.
std::optional<Payload> decode_payload(BodyKind kind, RawBody body) {
  // Raw bytes pass untouched; an empty JSON body counts as an empty object, so a call with no
  // arguments decodes as {}.
  if (kind == BodyKind::Raw) return Payload{std::move(body)};
  if (body.bytes.empty()) return Payload{json::object()};
  // Parsing without exceptions marks bad input as discarded; the mended text gets one more try,
  // and a second failure gives nullopt.
  auto parsed = json::parse(body.bytes.begin(), body.bytes.end(), nullptr, false);
  if (parsed.is_discarded()) {
    // A text cut inside an emoji keeps a lone half of a surrogate pair;
    // the call goes through with U+FFFD in its place.
    std::string_view raw(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size());
    parsed = json::parse(mend_lone_surrogates(raw), nullptr, false);
  }
  if (parsed.is_discarded()) return std::nullopt;
  return Payload{std::move(parsed)};
}

}  // namespace

// An absent header is refused; a present one is compared in full by same_secret.
bool Bridge::has_call_key(const Headers& headers) const {
  const std::string* key = headers.find(kCallKeyHeader);
  return key && same_secret(*key, key_);
}

bool Bridge::handle(BridgeRequest req, std::function<void(BridgeReply)> answer) {
  TAVELO_ASSERT_MAIN_THREAD();
  // A keyless call is neither answered nor reported as handled, so the caller can treat it as no
  // bridge call at all.
  if (!has_call_key(req.headers)) return false;
  // Whatever goes wrong below, the call is answered once, with a text.
  auto once = std::make_shared<bool>(false);
  // Every copy of settle shares the flag; std::exchange sets it and returns the old value, so the
  // first reply goes through and any later one is dropped.
  std::function<void(BridgeReply)> settle = [answer, once](BridgeReply reply) {
    if (std::exchange(*once, true)) return;
    answer(std::move(reply));
  };
  try {
    // Exceptions thrown while routing synchronously are caught here; the body callback runs later,
    // outside this try, and catches its own.
    route(req, settle);
  } catch (const std::exception& e) {
    settle(reject(std::string("the call failed: ") + e.what()));
  }
  return true;
}

void Bridge::route(BridgeRequest& req, const std::function<void(BridgeReply)>& answer) {
  // Strips any query or fragment and percent-decodes the path, so "/cmd/save%20file" names the
  // command "save file", "/shell/window.hide" names "window.hide", and any other path loses only
  // its leading slash.
  std::string_view route = uri_path_and_query(req.uri);
  if (auto q = route.find_first_of("?#"); q != std::string_view::npos) route = route.substr(0, q);
  std::string path = percent_decode(route);

  std::string name;
  bool is_command = path.rfind("/cmd/", 0) == 0;
  bool is_shell = path.rfind("/shell/", 0) == 0;
  name = is_command ? path.substr(5) : is_shell ? path.substr(7) : path.substr(path.empty() ? 0 : 1);

  const auto& perms = app_.config().permissions;
  const std::string* origin = req.headers.find("origin");
  // Admission needs a local origin header, the sending window to be the one the permissions name,
  // and a local view address. It is checked before the method, so a foreign origin hears "not
  // allowed" whatever the method.
  bool admitted = origin && is_local_origin(*origin) && req.window_label == perms.window &&
                  is_local_origin(req.view_uri);
  if (!admitted)
    return answer(reject((is_command ? "command " : "") + name + " not allowed on this window or origin"));
  if (req.method != "POST") return answer(reject("bridge calls must be POST"));

  // Where the call goes follows from its name alone, so a call that goes
  // nowhere is answered before its body is read.
  bool known_shell = is_shell && (name.rfind("window.", 0) == 0 || name == "dialog.open");
  // Shell names other than window.* and dialog.open are refused here; an unknown window.* name
  // passes and is refused by window_call.
  if (!is_command && !known_shell) return answer(reject(name + " not allowed"));
  // Only the granted commands reach the handler; the shell knows no other.
  if (is_command && !contains(perms.commands, std::string_view(name)))
    return answer(reject("command " + name + " not found"));

  std::string type;
  BodyKind kind = body_kind(req.headers, type);
  if (kind == BodyKind::Unsupported) return answer(reject("unsupported payload type " + type + " (" + name + ")"));
  // A raw body for a command that streaming_ accepts skips the read: the command gets an empty
  // RawBody payload and the stream itself.
  if (is_command && kind == BodyKind::Raw && streaming_ && streaming_(name))
    return run_command(std::move(name), Payload{RawBody{}}, std::move(req.body), std::move(req.headers), answer);

  // The lambda keeps `this`, the name, the kind and the headers until the body is read; answer is
  // the shared settle, so the call is still answered once.
  read_whole_body(std::move(req.body), [this, name = std::move(name), is_shell, kind, answer,
                                        headers = std::move(req.headers)](Result<RawBody> body) mutable {
    try {
      if (!body) return answer(reject(body.error() + " (" + name + ")"));
      auto payload = decode_payload(kind, std::move(*body));
      if (!payload) return answer(reject("the arguments are not valid JSON (" + name + ")"));
      if (!is_shell) return run_command(std::move(name), std::move(*payload), nullptr, std::move(headers), answer);
      // window.* goes to window_call with its prefix cut; the only case left is dialog.open, since
      // known_shell let no other shell name through.
      if (name.rfind("window.", 0) == 0) return answer(window_call(app_, std::string_view(name).substr(7), *payload));
      // dialog.open
      if (!app_.config().permissions.open_dialog) return answer(reject("dialog.open not allowed"));
      auto options = open_dialog_options(*payload);
      if (!options) return answer(reject(options.error()));
      // One path, or all of them when several may be picked; null when
      // nothing was. The scope of local files stays as it was.
      app_.open_dialog(*options, [answer, multiple = options->multiple](std::vector<std::string> paths) {
        if (paths.empty()) return answer(resolve(nullptr));
        answer(multiple ? resolve(json(paths)) : resolve(paths.front()));
      });
    } catch (const std::exception& e) {
      answer(reject(std::string("the call failed: ") + e.what()));
    }
  });
}

// Builds the call with the permitted window and the local origin, and a responder that answers
// through `answer`. A missing handler counts as unhandled. After the handler returns or throws, an
// unsettled responder is rejected with "gave no answer" when the handler returned true, or "not
// found" otherwise. These texts pass through json_text because the responder's text becomes the
// reply body.
void Bridge::run_command(std::string name, Payload payload, BodyPtr stream, Headers headers,
                         const std::function<void(BridgeReply)>& answer) {
  const auto& perms = app_.config().permissions;
  CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.body_stream = std::move(stream);
  call.headers = std::move(headers);
  call.app = &app_;
  call.permission = {std::string(perms.window), std::string(kLocalOrigin)};
  call.responder = Responder([answer](bool ok, std::string text) { answer({ok, std::move(text)}); });
  bool handled = false;
  try {
    handled = handler_ && handler_(call);
  } catch (const std::exception& e) {
    call.responder.reject(json_text(std::string("command ") + name + " failed: " + e.what()));
  }
  if (!call.responder.settled())
    call.responder.reject(json_text("command " + name + (handled ? " gave no answer" : " not found")));
}

}  // namespace tavelo::shell
