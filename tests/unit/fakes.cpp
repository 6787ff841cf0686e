#include "shell/builder.hpp"

namespace tavelo::shell {
// Unit tests never open a display.
Result<std::unique_ptr<App>> create_backend_app(const Context&, AppParts) {
  return fail("no backend in unit tests");
}
}  // namespace tavelo::shell
