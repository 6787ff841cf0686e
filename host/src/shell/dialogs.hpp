#pragma once
// The folder picker the page may open.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tavelo::shell {

class Dialogs final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> init(App&) override { return {}; }
};

}  // namespace tavelo::shell
