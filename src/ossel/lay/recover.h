#pragma once
// The opening's recovery from a lay that was cut short: a process killed in
// the middle of a lay leaves its moving record, and perhaps temporary files,
// in `.tarnel`. Runs under the folder's busy lock, after the journal is
// loaded.

#include <filesystem>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/ossel.h"

namespace tarnel::ossel {

// When `.tarnel/moving` exists, rolls the folder back (Ossel::roll_back) or
// only clears the record, by hosted::lay_was_finished with the tip's tree
// `tip_root`; a record that cannot be read is removed. Temporary files of
// lays whose process is gone are removed first.
TarnelResult<void> recover_from_cut_lay(Ossel& ossel, Journal& journal,
                                        const cas::Hash32& tip_root);

// Removes the temporary files that a process that no longer runs left in
// `.tarnel` and in the per-user commit cache: a save, lay, state or commit
// write killed between writing a file and putting it in place. Failures are
// ignored.
void remove_dead_temp_files(const Ossel& ossel);

}  // namespace tarnel::ossel
