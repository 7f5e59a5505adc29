#pragma once
// Other processes on this computer, as far as this one may look at them
// (on Linux, through /proc). A process whose details this one may not read,
// such as another user's, is left out, so "no" holds only for what this
// process can see.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tarnel::platform {

// Whether a process other than this one has `file` open. Files are compared
// by device and inode, so whatever name it was opened by counts.
bool open_elsewhere(const std::filesystem::path& file);

// Whether a process other than this one runs a program whose file is named
// `program` ("git") with its working folder in `folder` or below it.
bool running_in(std::string_view program, const std::filesystem::path& folder);

// Whether a process with this id exists, whoever runs it: a file named by
// the id of one that does not was left by a process that is gone.
bool process_exists(pid_t pid);

// Whether the calling thread is this process's first one, the only one
// that may talk to the windowing system.
bool is_main_thread();

}  // namespace tarnel::platform
