#include "app/tray.hpp"

namespace tavelo::app {

Result<void> build_tray(shell::App&) { return {}; }

}  // namespace tavelo::app
