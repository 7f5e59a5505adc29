#pragma once
// Bringing an older version of one file of a hosted game back into the
// folder, as an unsaved change: the file is laid from the store (what this
// computer lacks is fetched) and nothing is saved or sent. The folder's busy
// lock is held throughout but while the file's history is read for the
// words, since reading it opens the folder itself.

#include <string_view>

#include "cas/types.h"
#include "context/context.h"
#include "error/error.h"
#include "verbs/versions/bring_back.h"

namespace tarnel::verbs::ossel::versions {

// `path` is the request's path already checked as a game path.
TarnelResult<verbs::versions::BroughtBack> bring_back(context::Context& context,
                                                      const verbs::versions::BringBack& request,
                                                      std::string_view path);

// Lays the stored file at the path, as an unsaved change.
TarnelResult<void> lay_version(context::Context& context, std::string_view path, const cas::FileSpec& spec);

// Whether the folder's file differs from the version the folder stands on.
TarnelResult<bool> path_is_unsaved(context::Context& context, std::string_view path);

}  // namespace tarnel::verbs::ossel::versions
