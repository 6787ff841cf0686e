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

// The commands that take a raw body as it arrives (fs_write writes it into
// its file piece by piece); every other body is read whole first.
bool takes_body_as_it_arrives(std::string_view name);

}  // namespace tavelo::commands
