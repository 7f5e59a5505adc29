#pragma once
// Failures for want of something this computer ran out of: room on a disk,
// a disk that takes no writes, open files, memory. The system's own words
// for them, and git's or Git LFS's that pass them on (once a whole Go stack
// dump), mean little to most people; these say what ran out and where, and
// keep the system's words, cut short, in the details.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "error/error.h"

namespace tarnel::context {
class Context;
}

namespace tarnel::verbs {

enum class Shortage : std::uint8_t { Room, ReadOnly, OpenFiles, Memory };

// The shortage that a system or tool text reports, in any letter case.
std::optional<Shortage> shortage_in(std::string_view text);
std::optional<Shortage> shortage_of(std::error_code error);

// What a write that failed without saying why most likely ran out of: a
// read-only volume under one of `folders`, or one nearly full.
std::optional<Shortage> shortage_at(std::span<const std::filesystem::path> folders);

// The error for `shortage`, naming the folder among `folders` that it is
// about (the fullest for room, the first that cannot be written to for a
// read-only disk); `system_text` becomes the details, a few lines at most.
TarnelError shortage_error(Shortage shortage, std::span<const std::filesystem::path> folders,
                           std::string_view system_text);

// The folders an operation in `context` writes to: the game folder, git's
// own folder and, for a hosted game, the per-user store.
std::vector<std::filesystem::path> written_folders(const context::Context& context);

// An error whose message or details carry the system's words for a
// shortage, told as that shortage about one of `folders`; any other error
// as it was.
TarnelError told_plainly(std::span<const std::filesystem::path> folders, TarnelError error);
TarnelError told_plainly(const context::Context& context, TarnelError error);

template <typename T>
std::expected<T, TarnelError> told_plainly(const context::Context& context,
                                           std::expected<T, TarnelError> result) {
  if (!result) return std::unexpected(told_plainly(context, std::move(result.error())));
  return result;
}

}  // namespace tarnel::verbs
