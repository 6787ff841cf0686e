#pragma once
// System notifications of the program.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tavelo::shell {

class Notifications final : public Facility {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> init(App&) override { return {}; }
};

}  // namespace tavelo::shell
