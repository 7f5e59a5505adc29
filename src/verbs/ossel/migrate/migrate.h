#pragma once
// Moving a git-kept game onto the hosted backend with its whole history:
// every commit of main and of the branches main does not contain becomes a
// hosted commit, every such branch a piece of work in progress on the
// server, the locks kept as git refs are made again on the server, and the
// folder becomes a hosted-game folder with git's own folder kept in
// ".tarnel/git-before". Nothing is pushed to the git remote; it is only
// fetched from.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::migrate {

struct Moved {
  std::vector<std::string> works;  // the moved pieces of work, in the order moved
  std::uint64_t ships = 0;
  // Nobody could be asked whether to go ahead, so nothing moved.
  bool needs_confirmation = false;
  friend bool operator==(const Moved&, const Moved&) = default;
};

// `yes`: the move is agreed already; `create`: the game, and its team, may
// be made on the server without asking. An empty result when the person
// said no, or nobody could be asked.
TarnelResult<Moved> migrate(context::Context& context, std::string_view link, bool yes, bool create);

}  // namespace tarnel::verbs::ossel::migrate
