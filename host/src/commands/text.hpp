#pragma once
// UTF-8 text as the commands see it: scalar values, blanks, and paths made
// fit for the page.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace tavelo::commands {

// Empty, or only characters of the Unicode White_Space property.
bool is_blank(std::string_view text);

// The text with each broken UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace tavelo::commands
