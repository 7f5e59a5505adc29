#pragma once
// Copy-on-write clones: a new file that shares the source's blocks until
// either is written, so laying a stored file into a game folder costs no
// copy where the file system can clone (XFS and Btrfs through FICLONE here,
// APFS through clonefile on macOS).

#include <expected>
#include <filesystem>
#include <system_error>

namespace tarnel::platform {

// The refusals of cloning and copying something that is not a regular file.
// Both compare equal to std::errc::invalid_argument.
enum class CloneErrc {
  NotAFileToClone = 1,  // "only a file can be cloned"
  NotAFileToCopy,       // "only a file can be copied"
};
const std::error_category& clone_category();
std::error_code make_error_code(CloneErrc errc);

// Clones `source`, which must be a regular file and is not followed when it
// is a symbolic link, to `destination`, which must not exist. The clone has
// the source's permission bits. Never copies: a file system that cannot
// clone gives its error, and the destination it created is removed again.
std::expected<void, std::error_code> clone_regular_file(const std::filesystem::path& source,
                                                        const std::filesystem::path& destination);

// Clones `source`, a regular file not followed when it is a link, into the
// empty file open for writing at `destination`, whose permissions and name
// are the caller's. A file system that cannot clone gives its error.
std::expected<void, std::error_code> clone_into(const std::filesystem::path& source,
                                                int destination);

// Clones the open regular file `source` into the empty file open for
// writing at `destination`: what the two calls above do once the files are
// open, for a caller that has checked the source through its descriptor.
std::error_code clone_open_file(int source, int destination);

// Clones as above, or copies the bytes when the clone fails for any reason
// but an existing destination (which is left alone). Gives false for a clone
// and true for a copy. A copy is made by the kernel where it can
// (copy_file_range), follows a symbolic link at the source, holds at most
// 1 MiB of the file in memory, gets the source's permission bits at the end,
// and is removed again when it fails.
std::expected<bool, std::error_code> clone_file(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

}  // namespace tarnel::platform

template <>
struct std::is_error_code_enum<tarnel::platform::CloneErrc> : std::true_type {};
