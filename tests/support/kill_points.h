#pragma once
// An operation of the tarnel program stopped at each of its writes: the
// program is run with tests/support/kill_at loaded, which kills it with
// SIGKILL just before its n-th change of a folder (a rename, a link, a
// removal, a new folder), so that a test can try every point at which a
// kill leaves the folder in another state, not a few points chosen by time.

#include <filesystem>
#include <optional>

#include "process/process.h"

namespace tarnel::testing {

// The command, to be killed just before its `at`-th change of a path under
// `under` (counted from 1).
process::Command killed_at(process::Command command, const std::filesystem::path& under, long at);

// The command, stopped as a power cut would stop it just before its
// `at`-th change of a path under `under`: what it wrote under `losing` and
// had not made durable by then is lost first (a file whose bytes were not
// flushed is cut to half, a new name whose folder was not flushed goes).
process::Command cut_off_at(process::Command command, const std::filesystem::path& under, long at,
                            const std::filesystem::path& losing);

// The command, run once without being killed, to count its changes under
// `under`; that count is read back with changes_counted.
process::Command counting_changes(process::Command command, const std::filesystem::path& under,
                                  const std::filesystem::path& count_file);
std::optional<long> changes_counted(const std::filesystem::path& count_file);

}  // namespace tarnel::testing
