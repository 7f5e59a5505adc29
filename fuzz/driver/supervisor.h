// Runs the target in a child process and watches it. Sanitizers end a
// process in several ways (ASan aborts, UBSan calls _exit, a trap raises
// SIGILL, the kernel may kill a process that ate the memory), and only a
// process that outlives the target can save the input that ended it
// whatever the way, and can stop an input that hangs or grows past the
// memory limit.
#pragma once

#include "inputs.h"
#include "options.h"

namespace tarnel::fuzz::driver {

// The status for main to return, in the parent and in the child alike: the
// child returns through main so that its exit runs as a plain program's
// (LeakSanitizer's check at exit among it).
int run_supervised(const Options& options, Inputs& inputs, int& argc, char**& argv);

}  // namespace tarnel::fuzz::driver
