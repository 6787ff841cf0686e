// Feeds (name, payload, headers) through the bridge into the command
// dispatch: every call must be answered exactly once, and nothing may crash.
//
// Input: byte 0 picks the body type; then the command name up to "\n"; then
// header lines "name: value" up to an empty line; the rest is the body.

#include <cstdint>
#include <cstdlib>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "commands/files.hpp"
#include "fakes.hpp"
#include "shell/bridge.hpp"

using namespace tavelo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Commands write real files and reach real services: keep them inside a
  // throwaway home, away from any display or session bus.
  static std::string home = [] {
    char tmpl[] = "/tmp/tavelo-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return std::string(dir ? dir : "/tmp");
  }();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Relative paths the fuzzer makes land in the throwaway home too.
  if (chdir(home.c_str()) != 0) return 1;
  return 0;
}

namespace {
// Commands that create, delete or open what a path names: fed an absolute
// path they would act on the machine outside the throwaway home.
bool touches_paths_outside(std::string_view name, std::string_view body) {
  static constexpr std::string_view kPathCommands[] = {"fs_open", "fs_delete", "fs_show", "allow_dir",
                                                       "open_url"};
  for (auto c : kPathCommands)
    if (name == c) return body.find('/') != std::string_view::npos;
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* kTypes[] = {"application/json", "application/octet-stream", "", "text/plain",
                                 "application/json; charset=utf-8"};
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* type = kTypes[data[0] % 5];

  auto eol = in.find('\n');
  std::string name(in.substr(0, eol));
  in = eol == std::string_view::npos ? std::string_view{} : in.substr(eol + 1);

  static test::FakeApp app;
  shell::Bridge bridge(app, "k", &commands::dispatch_command);
  shell::BridgeRequest req;
  req.method = "POST";
  std::string uri = "tavelo-ipc://localhost/" + std::string(data[0] & 0x80 ? "shell/" : "cmd/") + name;
  req.uri = uri;
  req.headers.add("Origin", "tavelo://localhost");
  req.headers.add("X-Tavelo-Key", "k");
  if (*type) req.headers.add("Content-Type", type);
  while (!in.empty()) {
    auto nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  if (touches_paths_outside(name, in)) return 0;
  req.body = shell::memory_body(std::string(in));
  req.window_label = "main";
  req.view_uri = "tavelo://localhost/index.html";

  int answers = 0;
  bridge.handle(std::move(req), [&answers](shell::BridgeReply reply) {
    ++answers;
    // Every answer is one JSON value.
    if (nlohmann::json::parse(reply.json, nullptr, false).is_discarded()) std::abort();
  });
  // The store answers from its own thread through the loop; every other
  // call here is settled at once, the fake's dialog included.
  if (!app.posted.run_until([&answers] { return answers > 0; }) || answers != 1) std::abort();
  // Files the fuzzer opened and never closed would run out of descriptors.
  app.state<commands::Files>().entries.clear();
  return 0;
}
