#pragma once
// Sending large files: while the project keeps large files, ordinary pushes
// are told not to send them, so a branch's large files reach the remote
// only through upload(), which callers run before pushing the branch.

#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::large {

inline constexpr std::string_view kNotSent = "The large files could not be sent.";

// Pushes the large files of `ref` to the remote. Nothing when they were
// sent or there was nothing to send (no large files, or no remote); else
// kNotSent, a line feed and Git LFS's words. Only a git that cannot run at
// all is an error.
TarnelResult<std::optional<std::string>> upload(context::Context& context, std::string_view ref);

// The text without its progress meters and empty lines.
std::string without_meter(std::string_view text);

}  // namespace tarnel::verbs::large
