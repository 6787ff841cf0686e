#pragma once
#include <cstdint>
#include <span>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "shell/assets.hpp"

namespace tavelo::shell {

// Everything fixed at build time that the shell builds the application from.
struct Context {
  const config::Config* config;
  const AssetTable* assets;
  std::span<const std::uint8_t> window_icon_ico;
};

// The program's own icon file, embedded at build time.
std::span<const std::uint8_t> embedded_window_icon();

Result<Context> generate_context();

}  // namespace tavelo::shell
