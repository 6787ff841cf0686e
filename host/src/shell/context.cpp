/*
 * Builds the Context from the build-time config and assets, and refuses it when the start page has
 * no embedded file.
 */
#include "shell/context.hpp"

#include <string>

namespace tavelo::shell {

Result<Context> generate_context() {
  const auto& cfg = config::app_config();
  const auto& assets = embedded_assets();
  std::string start = "/" + std::string(cfg.window.page);
  if (!assets.find(start))
    return fail("the start page \"" + std::string(cfg.window.page) +
                "\" is not among the embedded front-end files");
  // The Context keeps only addresses, so the config and the asset table must outlive it.
  return Context{&cfg, &assets, embedded_window_icon()};
}

}  // namespace tavelo::shell
