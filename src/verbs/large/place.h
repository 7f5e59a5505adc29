#pragma once
// Putting the content of large files in place of their pointer files after
// git changed the folder (a checkout, a merge).
//
// The least form that merging and starting need; the large-file branch
// replaces it with the Git LFS fetch and placement.

#include <string>
#include <vector>

#include "context/context.h"

namespace tarnel::verbs::large {

struct Placed {
  std::vector<std::string> placed;
  std::vector<std::string> missing;
};

TarnelResult<Placed> place(context::Context& context);

}  // namespace tarnel::verbs::large
