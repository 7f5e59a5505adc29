#pragma once
// The channels of a hosted game with the build each has, as the folder last
// heard of them from the server: the releases panel's list. It never asks
// the server for the game's state.

#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::release {

struct Channel {
  std::string name;
  std::string by;       // who made its build
  std::int64_t when = 0;  // seconds since 1970
  std::uint64_t number = 0;  // builds of the channel before this one
  std::vector<std::string> targets;  // in name order
  bool is_public = false;
  bool has_build_before = false;
  std::string play;  // the command that plays it
  friend bool operator==(const Channel&, const Channel&) = default;
};

// In channel-name order; a channel whose build cannot be read, or is no
// release, is left out without a word.
TarnelResult<std::vector<Channel>> channels(context::Context& context);

}  // namespace tarnel::verbs::ossel::release
