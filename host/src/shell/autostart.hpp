#pragma once
// Start at login: the facility the setup hook switches on.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tavelo::shell {

class StartAtLogin final : public Facility {
 public:
  explicit StartAtLogin(std::vector<std::string> launch_args) : args_(std::move(launch_args)) {}
  std::string_view name() const override { return "autostart"; }
  Result<void> init(App&) override { return {}; }
  const std::vector<std::string>& launch_args() const { return args_; }

 private:
  std::vector<std::string> args_;
};

}  // namespace tavelo::shell
