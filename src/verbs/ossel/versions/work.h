#pragma once
// What a hosted folder's work changes, for comparing it line by line with
// where it began: the version it started from and the files it changed
// since, saved or not. Reads only.

#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::versions {

struct HostedWork {
  std::string base;                // the commit id in hex; where the folder stands with no work
  std::vector<std::string> files;  // sorted, each once
  friend bool operator==(const HostedWork&, const HostedWork&) = default;
};

// Opens the folder for the length of the call; a folder that is not a
// hosted game is refused.
TarnelResult<HostedWork> compare_hosted_work(context::Context& context);

}  // namespace tarnel::verbs::ossel::versions
