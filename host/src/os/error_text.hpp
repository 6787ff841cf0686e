#pragma once
#include <string>

namespace tavelo::os {

// The system's error text: the message for the code, a blank, "(os error N)".
std::string os_error_text(int code);
// The same for the current errno.
std::string last_os_error();

}  // namespace tavelo::os
