#pragma once
// Releasing a build of a hosted game to a channel. A release is always a
// build of what main is: the folder must hold nothing main lacks, is
// caught up with main, and then the project's build commands run, their
// output is checked and stored as a version of its own, and the channel is
// pointed at it on the server.
//
// The folder's busy lock is held while the folder is read and caught up,
// and again while it is checked after the build, never while the build
// runs, which may take hours; a build that changed the game, or a folder
// turned to another version meanwhile, refuses the release. Catching up
// happens before any build, and a later refusal does not undo it.

#include <string>

#include "cas/hash32.h"
#include "context/context.h"
#include "error/error.h"
#include "process/process.h"
#include "project/config.h"
#include "verbs/ossel/release/build.h"

namespace tarnel::verbs::ossel::release {

struct ReleaseArgs {
  std::string channel;
  bool looked = false;  // a person has looked over what is in it
  bool force = false;   // files that look like passwords or keys may go out
  process::Duration build_limit = kBuildLimit;
};

// The release setting of the project file; refuses a game not on the
// hosted backend before it looks at the project file.
TarnelResult<project::ReleaseSetting> setting(const context::Context& context);

// Whether the folder's work has a save of its own, or the folder has
// changes against the version it stands on.
TarnelResult<bool> has_unshipped(context::Context& context);

// Refuses when the folder no longer stands on the tree of `main`, or when
// its files changed against it.
TarnelResult<void> still_on(context::Context& context, const cas::Hash32& main);

// What it has to tell goes out as it happens. With an agent in the context
// and nobody having looked, a person is asked first; a no ends it without
// an error, having said "Nothing was released.".
TarnelResult<void> release(context::Context& context, const ReleaseArgs& args);

}  // namespace tarnel::verbs::ossel::release
