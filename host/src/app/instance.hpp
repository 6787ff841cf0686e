#pragma once
// One instance per page-storage folder: two engines cannot share one, and
// the second's writes would be lost. A later start brings the running
// instance's window forward and ends.

#include <memory>
#include <optional>
#include <string>

#include "os/single_instance.hpp"

namespace tavelo::app {

struct StartClaim {
  // This start runs; kept for the process's life (none when the folder
  // cannot be had, and then nothing is guarded).
  std::unique_ptr<os::PrimaryInstance> primary;
  // Or this start ends here, with this code and, unless empty, this message.
  std::optional<int> exit_code;
  std::string message;
};

StartClaim claim_start(const std::optional<std::string>& app_data_dir);

}  // namespace tavelo::app
