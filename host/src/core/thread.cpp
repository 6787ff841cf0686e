#include "core/thread.hpp"

#include <atomic>

namespace tavelo {
namespace {
std::atomic<std::thread::id> g_main{};
}

void mark_main_thread() { g_main.store(std::this_thread::get_id()); }

// Before start-up marks a thread (unit tests), any thread counts as main.
bool on_main_thread() {
  auto id = g_main.load();
  return id == std::thread::id{} || id == std::this_thread::get_id();
}

}  // namespace tavelo
