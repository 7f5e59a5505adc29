#pragma once
// Where the clash a folder is sorting out began: walking back from the tip
// along first parents, every commit that carries clash records belongs to
// the clash, and the first one that carries none is where the work stood
// before it.

#include <string>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::undo {

struct ClashStart {
  cas::Hash32 beginning;             // the nearest commit behind the tip without clashes
  std::vector<cas::Hash32> chain;    // after the beginning up to the tip, oldest first
  // Every path a clash record of the chain names, once, in the order met
  // going back from the tip.
  std::vector<std::string> paths;
};

// "A clash has no beginning." (kind 13) when the walk meets a commit with
// clashes and no parent.
TarnelResult<ClashStart> clash_start(desk::Desk& desk);

}  // namespace tarnel::verbs::ossel::undo
