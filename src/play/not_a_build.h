#pragma once
// The one refusal of what a game's server holds for a player when it
// cannot be put on this computer, with a short phrase saying why.

#include <string_view>

#include "error/error.h"

namespace tarnel::play {

inline constexpr std::string_view kNotABuild =
    "What Tarnel's server has is not a build that can be put on this computer.";

TarnelError not_a_build(std::string_view phrase);

// A path or link text as a quoted, escaped string ("a\"b").
std::string escaped(std::string_view text);

}  // namespace tarnel::play
