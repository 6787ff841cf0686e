#pragma once
// The running application as the host sees it; the backend implements it.

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "shell/icon.hpp"

namespace tavelo::shell {

class App;
class FileScope;
class Tray;
class Window;
struct OpenDialogOptions;

// An optional piece of the shell that the builder initialises in order.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> init(App& app) = 0;
};

using SetupHook = Result<void> (*)(App& app);

// The do-nothing kind of callback the event loop is run with.
struct Event {};
using EventCallback = void (*)(App& app, const Event& event);

// The roaming application-data folder joined with the identifier; not
// created here.
std::optional<std::string> app_data_dir(const config::Config& config);

class App {
 public:
  virtual ~App() = default;

  virtual const config::Config& config() const = 0;
  // Looked up by label at each use; nothing holds on to a window.
  virtual Window* get_window(std::string_view label) = 0;
  virtual FileScope& file_scope() = 0;
  virtual const Icon* default_window_icon() const = 0;
  // The notification-area icons; nothing when this shell has no tray.
  virtual Tray* tray() { return nullptr; }
  // The roaming application-data folder joined with the identifier; not
  // created here.
  std::optional<std::string> app_data_dir() const;

  // The open dialog; `done` gets the picked paths, none when the user
  // cancels. Main loop only.
  virtual void open_dialog(const OpenDialogOptions& options,
                           std::function<void(std::vector<std::string>)> done) = 0;

  // Runs `task` on the main loop soon; tasks run in the order they were
  // posted. Any thread. Every shell that runs commands has it; a stand-in
  // without a loop has nothing to run it on.
  virtual void post(std::function<void()> /*task*/) { std::abort(); }

  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // Creates the start windows, runs the setup hook, then delivers events.
  [[noreturn]] virtual void run(EventCallback callback) = 0;

  template <class T>
  T& state() {
    for (auto& [type, ptr] : states_)
      if (type == std::type_index(typeid(T))) return *static_cast<T*>(ptr.get());
    std::abort();  // a state the builder never registered: a programming error
  }

  template <class T>
  T* facility() {
    for (auto& f : facilities_)
      if (auto* p = dynamic_cast<T*>(f.get())) return p;
    return nullptr;
  }

 protected:
  friend class Builder;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  std::vector<std::unique_ptr<Facility>> facilities_;
};

}  // namespace tavelo::shell
