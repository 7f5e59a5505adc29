#pragma once
// Files made without a name in the folder they will live in (O_TMPFILE),
// written, and only then given their name: the name appears with the whole
// file behind it, never over anything that stands there, and a process
// killed before naming it leaves nothing behind, as the system frees an
// unnamed file with its last descriptor.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"

namespace tarnel::platform {

// A new unnamed regular file in `folder`, open for reading and writing,
// with `permissions` less the process's umask. A file system or kernel that
// cannot make one gives std::errc::operation_not_supported; the caller then
// writes under a name of its own.
std::expected<UniqueFd, std::error_code> open_unnamed_file(const std::filesystem::path& folder,
                                                           mode_t permissions);

// Gives the unnamed file open at `fd` the name `path`, in the folder it was
// made in. std::errc::file_exists when anything at all stands there (a
// link is never followed), and the file stays unnamed.
std::error_code name_unnamed_file(int fd, const std::filesystem::path& path);

}  // namespace tarnel::platform
