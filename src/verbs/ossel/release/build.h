#pragma once
// Running the build commands of a release's targets in the game folder,
// each once however many targets share it, with a time limit, and telling
// how long each took. A build runs through /bin/sh in a process group of
// its own, and the whole group ends with it: a build stopped at its limit,
// or one that left helpers running, changes nothing in the folder after
// it was told about. It never sees the game's link with its key.

#include <chrono>

#include "context/context.h"
#include "error/error.h"
#include "process/process.h"
#include "project/config.h"

namespace tarnel::verbs::ossel::release {

inline constexpr process::Duration kBuildLimit = std::chrono::hours(4);
// Only this much of what a build says is read back, however much it wrote.
inline constexpr std::size_t kBuildSaidBytes = 65536;
// A failed build's refusal shows this many of its last lines.
inline constexpr std::size_t kBuildSaidLines = 25;

// Says "✓ Built {target} ({s}.{tenths}s)" for each command that ran. The
// first build that fails, or runs past `limit`, is the refusal "the {}
// build failed" (kind 3) with the end of what it said, and the targets
// after it do not run.
TarnelResult<void> build_target(context::Context& context, const project::ReleaseSetting& setting,
                                process::Duration limit = kBuildLimit);

}  // namespace tarnel::verbs::ossel::release
