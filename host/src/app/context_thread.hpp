#pragma once
#include <cstddef>

#include "core/result.hpp"
#include "shell/context.hpp"

namespace tavelo::app {

inline constexpr std::size_t kContextStackSize = 8u * 1024 * 1024;

// Runs `make` on a new thread with an 8 MiB stack and waits for it.
// Failing to start the thread is an error with the system's text; a failing
// `make` prints its own message on the thread and gives its error.
struct ContextOutcome {
  enum Kind { Ok, ThreadFailed, ContextFailed } kind;
  std::optional<shell::Context> context;
  std::string error;
};
ContextOutcome create_context_on_thread(Result<shell::Context> (*make)());

}  // namespace tavelo::app
