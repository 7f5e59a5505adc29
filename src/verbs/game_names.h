#pragma once
// Names a game cannot keep: a file saved under a name that is no game path
// (bytes that are not UTF-8, a backslash, a part naming the git folder)
// could be shipped, but no version of it could be read, compared or
// brought back afterwards. A save refuses such a name before it stages
// anything, whatever else it was told to let through; deleting a file of
// such a name, the way out of it, is never refused.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "git/records.h"

namespace tarnel::verbs {

// The refusal of an operation over files whose names are no game path,
// led by what did not happen ("Not saved yet"), naming each with every odd
// byte escaped; its hint to rename them ends in what to do next ("save
// again").
TarnelError unkeepable_names_error(std::string_view lead,
                                   const std::vector<std::string_view>& paths,
                                   std::string_view next);

// The paths among `paths` that are no game path, in their order.
std::vector<std::string_view> unkeepable_among(const std::vector<std::string>& paths);

// Nothing, or the refusal naming, in status order and with every odd byte
// escaped, each changed or new file whose name is no game path.
TarnelResult<void> refuse_unkeepable_names(const std::vector<git::StatusEntry>& entries);

}  // namespace tarnel::verbs
