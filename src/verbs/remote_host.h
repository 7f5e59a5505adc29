#pragma once
// How the messages of a save name the place a git-kept game is shared
// through: "GitHub" only when the remote is on GitHub.

#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"

namespace tarnel::verbs {

// The host of a remote's address ("https://[user@]host[:port]/...",
// "ssh://...", or git's "user@host:path"), in lower case; none for a path
// on this computer or a file:// address.
std::optional<std::string> host_of_address(std::string_view address);

// "GitHub" for an address on github.com, else its host, else "the shared
// repository" (a remote that is a folder).
std::string remote_place(std::string_view address);

// remote_place of the context's remote; "GitHub" when its address cannot
// be read.
std::string remote_place_of(const context::Context& context);

}  // namespace tarnel::verbs
