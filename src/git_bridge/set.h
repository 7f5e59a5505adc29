#pragma once
// `tarnel bridge`: turning the gutter on or off and setting the mirror
// address of a hosted game, from the words the person gave.

#include <span>
#include <string>

#include "context/context.h"
#include "error/error.h"
#include "git_bridge/setting.h"

namespace tarnel::git_bridge {

inline constexpr std::string_view kKeptWithGit = "This game is kept with git already, so there is nothing to bridge.";

// No words: says the setting. "on", "off", "mirror off", "mirror
// <address>": changes it, writes or removes the gutter, and says the
// setting as it now stands. Gives the setting as saved.
TarnelResult<Bridge> set(context::Context& context, std::span<const std::string> words);

// How the setting is said; a password in the mirror address shows as "***".
std::string setting_line(const Bridge& bridge);

}  // namespace tarnel::git_bridge
