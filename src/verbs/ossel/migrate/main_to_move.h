#pragma once
// Which main moves: the folder's own branch, what was committed here and
// not pushed yet included, since it is part of the game. The remote's main
// only decides what is said: that the folder's has more, or, when the
// remote's holds commits the folder lacks, that those come in first.

#include <optional>
#include <string>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::migrate {

struct MainToMove {
  std::string tip;  // the commit of refs/heads/<main>
  // What to say of it when the remote's main is another commit.
  std::optional<std::string> note;
};

// After the refusals (refusals.h), which make sure the folder has a main.
TarnelResult<MainToMove> main_to_move(const context::Context& context);

}  // namespace tarnel::verbs::ossel::migrate
