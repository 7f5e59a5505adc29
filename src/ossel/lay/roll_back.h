#pragma once
// Putting the folder back after a lay that failed or was cut short
// (Ossel::roll_back): every path that a lay of the record may have changed,
// and that still holds what a lay put there, gets the file the journal
// before the lays recorded, or none. A path that holds anything else (the
// person's own edit since) is left as it is.
//
// After a failure the record and the journal copy stay, so the next opening
// tries again; paths already put back stay put back.

#include "error/error.h"

namespace tarnel::ossel {

// The error of a step that failed while a cut-short lay was being put back:
// one message and hint, with the step's own message as details.
TarnelError interrupted_lay(const TarnelError& failed_step);

}  // namespace tarnel::ossel
