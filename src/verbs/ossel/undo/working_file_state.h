#pragma once
// A game file as the folder holds it right now, in the form the journal
// records a laid file: how it would be stored, and its stamp.

#include <optional>
#include <string_view>

#include "error/error.h"
#include "ossel/lay/put_files.h"
#include "ossel/ossel.h"

namespace tarnel::verbs::ossel::undo {

// Nothing when the path cannot be looked at or holds no regular file; a
// file that cannot be read is the error.
TarnelResult<std::optional<tarnel::ossel::LaidFile>> working_file_state(tarnel::ossel::Ossel& ossel,
                                                                        std::string_view path);

}  // namespace tarnel::verbs::ossel::undo
