#pragma once
// The process's open descriptors against its limit.

#include <cstdint>
#include <optional>
#include <string>

namespace tavelo::os {

// Raises the soft limit on open descriptors to the hard limit. Once, at start.
void raise_descriptor_limit();

struct DescriptorUse {
  std::uint64_t open;   // descriptors open now
  std::uint64_t limit;  // the soft limit in force
};
// Nothing when the system cannot say.
std::optional<DescriptorUse> descriptor_use();

// The system's error text for a process out of descriptors.
std::string too_many_open_files();

}  // namespace tavelo::os
