#pragma once
// Reading a command's arguments by kind. Keys match exactly, nothing is
// converted between JSON types, and the error names key, command and reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/command.hpp"

namespace tavelo::commands {

class Args {
 public:
  Args(const shell::Payload& payload, std::string_view command) : payload_(payload), command_(command) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;

 private:
  // The value under key, nullptr when absent, or the error for a payload that
  // holds no named arguments.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  Error error(std::string_view key, std::string_view reason) const;
  Error expected(std::string_view key, std::string_view what, const nlohmann::json* got) const;

  const shell::Payload& payload_;
  std::string_view command_;
};

}  // namespace tavelo::commands
