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
  // The entry is named after the application.
  Result<void> init(App& app) override;
  const std::vector<std::string>& launch_args() const { return args_; }

  // Starts the program at the user's login from now on, with the launch
  // arguments.
  Result<void> enable();

 private:
  std::vector<std::string> args_;
  std::string identifier_, product_name_;
};

}  // namespace tavelo::shell
