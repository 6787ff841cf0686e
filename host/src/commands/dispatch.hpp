#pragma once
#include <optional>
#include <string_view>

#include "shell/command.hpp"

namespace tavelo::commands {

enum class Command {
  Notify, KvSet, KvGet, FsOpen, FsShow, FsWrite, FsClose, OpenUrl,
  FsDelete, FsExists, AllowDir, DefaultDir, WinDictate, SetShortcut, BootstrapKey,
};

// Byte-exact match of a command name; allocates nothing.
std::optional<Command> match_command(std::string_view name);

// The host's command handler: runs a known command and settles the call, or
// leaves an unknown name unsettled and returns false. Main loop only.
bool dispatch_command(shell::CommandCall& call);

}  // namespace tavelo::commands
