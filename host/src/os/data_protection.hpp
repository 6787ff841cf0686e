#pragma once
// The system's protection of data for the current user: what one user's
// protect gives back, only that user's unprotect opens again. It never shows
// a prompt and never waits long on another process.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tavelo::os {

class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // The protected form of `plain`, or the system's error text.
  virtual Result<std::string> protect(std::string_view plain) = 0;

  // The plain bytes; nothing when `content` is not a protected form that
  // this user can open (no header, another user's or a lost key, altered).
  virtual std::optional<std::string> unprotect(std::string_view content) = 0;
};

// The protection for the application whose data lives in `app_data_dir`,
// made once per folder and kept for the run; a backend that needs a place of
// its own for the user's key keeps it there. Any thread, one at a time:
// finding the key may wait on a service of the desktop, within a bound.
DataProtection& user_data_protection(const std::string& app_data_dir);

// From now on a key that only a service of the desktop could give counts as
// not there, and a wait on such a service in progress ends at once. Any
// thread; for the end of the run.
void stop_waiting_on_key_services();

// A new protection object for the folder, as a new run would make it.
std::unique_ptr<DataProtection> open_user_data_protection(const std::string& app_data_dir);

}  // namespace tavelo::os
