/*
 * Copies the identity at init so that enable can later register start at login; an empty
 * identifier means init hasn't run.
 */
#include "shell/autostart.hpp"

#include "os/app_identity.hpp"

namespace tavelo::shell {

Result<void> StartAtLogin::init(App& app) {
  identifier_ = app.config().identity.identifier;
  product_name_ = app.config().identity.product_name;
  return {};
}

Result<void> StartAtLogin::enable() {
  if (identifier_.empty()) return fail("start at login is not initialised");
  return os::enable_start_at_login(identifier_, product_name_, args_);
}

}  // namespace tavelo::shell
