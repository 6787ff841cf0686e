#include "app/setup.hpp"

#include "core/thread.hpp"

namespace tavelo::app {

Result<void> on_setup(shell::App&) {
  TAVELO_ASSERT_MAIN_THREAD();
  return {};
}

}  // namespace tavelo::app
