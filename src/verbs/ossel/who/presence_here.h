#pragma once
// What this folder tells teammates over the live line: its work in
// progress and the files and scene parts it has unsaved.

#include <optional>

#include "context/context.h"
#include "error/error.h"
#include "tolva_client/presence.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/who/mine.h"

namespace tarnel::verbs::ossel::who {

// The presence of an open folder whose work in progress is `work`, from
// what it changes.
tolva_client::Presence presence_of(const desk::CurrentWork& work, const MyWork& my);

// Nothing when no work is in progress; opening the folder's desk may fail.
TarnelResult<std::optional<tolva_client::Presence>> presence_here(context::Context& context);

}  // namespace tarnel::verbs::ossel::who
