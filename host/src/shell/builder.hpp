#pragma once
#include <memory>
#include <typeindex>
#include <vector>

#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"

namespace tavelo::shell {

// What the backend needs beyond the context to make the application.
struct AppParts {
  CommandHandler command_handler = nullptr;  // nullptr: every call is not found
  SetupHook setup_hook = nullptr;            // nullptr: nothing to set up
  BodyStreaming body_streaming = nullptr;    // nullptr: every body is read whole first
  bool mock_capture_devices = false;         // fake camera and microphone (test builds only)
};

// Implemented by the platform backend. Opens the display; fails when it can't.
Result<std::unique_ptr<App>> create_backend_app(const Context& context, AppParts parts);

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Facility> facility) {
    facilities_.push_back(std::move(facility));
    return *this;
  }
  // One value per type, kept for the application's lifetime.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.emplace_back(std::type_index(typeid(T)), std::move(value));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler, BodyStreaming streaming = nullptr) {
    parts_.command_handler = handler;
    parts_.body_streaming = streaming;
    return *this;
  }
  Builder& mock_capture_devices() {
    parts_.mock_capture_devices = true;
    return *this;
  }
  Builder& setup(SetupHook hook) {
    parts_.setup_hook = hook;
    return *this;
  }
  // Creates the application and initialises the facilities in the order
  // they were added; the first that fails makes the build fail.
  Result<std::unique_ptr<App>> build(const Context& context);

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  AppParts parts_;
};

}  // namespace tavelo::shell
