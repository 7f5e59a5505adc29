#pragma once
// Bringing back one file of a game kept on the hosted backend, as it was in
// an earlier version, and the test that refuses a file with unsaved
// changes there. Both need the hosted backend, which this build does not
// have yet: they refuse after checking what they can.

#include <string_view>

#include "cas/types.h"
#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::versions {

TarnelResult<void> bring_back_file(context::Context& context, std::string_view path, const cas::FileSpec& spec);

TarnelResult<bool> has_unsaved_changes(context::Context& context, std::string_view path);

}  // namespace tarnel::verbs::versions
