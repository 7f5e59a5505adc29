#pragma once
// What a program does when it is told to end (Ctrl-C at the terminal,
// SIGTERM from a service manager, SIGHUP when the terminal goes away): its
// children run in process groups of their own, out of the terminal's
// reach, so the program must end them itself.

#include <atomic>
#include <string>
#include <system_error>

namespace tarnel::process {

// Makes SIGINT, SIGTERM and SIGHUP end the program cleanly: no child starts
// any more, every child process group still running is ended (SIGTERM, then
// SIGKILL to whatever is left 2 s later), every private temporary folder is
// removed, and the program then ends by the same signal, so that the shell
// sees the status 128 plus its number. A program that comes to exit on its
// own meanwhile waits for that end.
//
// The handler only writes the signal's number to a pipe; a thread of its
// own does the work. A signal that is ignored when this is called stays
// ignored, as a program started under nohup expects.
//
// For a program's entry, once, before it starts anything; later calls do
// nothing. Gives the error when the handlers could not be set up; the
// program then runs without them, as before.
std::error_code clean_up_on_signals();

// The line written to the standard error when SIGINT or SIGTERM ends the
// program, so that a person who pressed Ctrl-C is told what became of what
// was under way; none unless given. Call before any signal can come.
void say_when_ended(std::string line);

// From now on the first of those signals only sets `flag`, for a program
// that stops in order of its own (a server that writes what it holds); a
// second one ends the program as above. `flag` must outlive the program.
// Needs clean_up_on_signals to have been called.
void stop_on_signals(std::atomic<bool>& flag);

}  // namespace tarnel::process
