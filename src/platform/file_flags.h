#pragma once
// File flags beside the mode bits: a file marked immutable or append-only
// refuses changes even to its owner, and a clone of it would not carry the
// mark, so it is copied instead.

#include <expected>
#include <filesystem>
#include <system_error>

namespace tarnel::platform {

// Whether the regular file at `path` (not followed through a link) is
// marked immutable or append-only. A file system without such flags gives
// false.
std::expected<bool, std::error_code> is_locked_against_change(const std::filesystem::path& path);

// Lets a program started by exec from this process inherit the descriptor.
std::error_code keep_open_across_exec(int fd);

// Marks every descriptor from 3 on to close at exec, whoever opened it
// (this process's parent included), so that a program started afterwards
// gets only the standard streams and what keep_open_across_exec names.
std::error_code close_others_at_exec();

}  // namespace tarnel::platform
