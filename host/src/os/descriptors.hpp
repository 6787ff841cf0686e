#pragma once
// The process's limits: open descriptors, and the size of a file it writes.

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

// A write past the user's file-size limit fails with its error text instead
// of ending the process (the signal's default). Once, at start.
void fail_writes_past_file_size_limit();

// The system's error text for a process out of descriptors.
std::string too_many_open_files();

}  // namespace tavelo::os
