/*
 * Has the backend make the App, moves the managed values and facilities into it, then initialises
 * each facility in the order it was added.
 */
#include "shell/builder.hpp"

namespace tavelo::shell {

Result<std::unique_ptr<App>> Builder::build(const Context& context) {
  auto app = create_backend_app(context, parts_);
  if (!app) return std::move(app).take_error();
  (*app)->states_ = std::move(states_);
  (*app)->facilities_ = std::move(facilities_);
  for (auto& facility : (*app)->facilities_) {
    auto r = facility->init(**app);
    // Returning here destroys the app, so a facility that fails leaves nothing half-built behind.
    if (!r) return fail("facility " + std::string(facility->name()) + " failed: " + r.error());
  }
  return app;
}

}  // namespace tavelo::shell
