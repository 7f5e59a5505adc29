#pragma once
// Holding files: the piece of work in progress in this folder takes
// "claimed" locks on the named files, so that no other work ships a change
// to them until it ships or lets them go. Either every file that is free is
// held or none is: a teammate's lock on any of them, a file main has newer,
// or a remote that refuses the push leaves nothing taken.

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::locks {

struct LockArgs {
  // Paths, absolute paths inside the game, folders or files' names alone;
  // blank entries are skipped.
  std::vector<std::string> files;
};

struct Locked {
  std::string work;                       // the branch of the work holding them
  std::vector<std::string> held;          // newly held, in the order named
  std::vector<std::string> already_held;  // held by this work before the call

  friend bool operator==(const Locked&, const Locked&) = default;
};

// Holds the named files for the work in progress and says so in a few
// lines; a refusal says nothing. A hosted game is held on the coordination
// server instead (verbs/ossel/locks/hold.h).
TarnelResult<Locked> lock(context::Context& context, const LockArgs& args);

// The refusals both kinds of game give when no entry names anything, and
// when no piece of work is in progress to hold the locks.
TarnelError say_which_files_error(const context::Context& context);
TarnelError no_work_error(const context::Context& context);
// The refusals of an entry that names no file, and of a folder whose files
// can all be combined; both name the entry as typed.
TarnelError no_such_file_error(std::string_view entry);
TarnelError nothing_needs_a_lock_error(std::string_view entry);

// The lines that tell what was newly held for the work called `words`:
// `noun` counts them ("file", "thing") and `unlock_args` stands for a
// target in the command that lets go sooner.
void say_held(context::Context& context, std::string_view words, const std::vector<std::string>& held,
              std::string_view noun, std::string_view unlock_args);

// The paths among the game's files that one typed entry names: a file, of
// whatever kind, or the files of a folder that need a lock.
TarnelResult<std::vector<std::string>> files_to_hold(context::Context& context, const std::vector<std::string>& files,
                                                     std::string_view entry);

}  // namespace tarnel::verbs::locks
