#pragma once
// Signing this computer, or every computer of the account, out of a
// coordination server.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tarnel::account {

// Ends the session on the server when it can, always forgets it here, and
// says what happened through `out`. The server is chosen as for signing in,
// except that with none named and sessions kept for exactly one server
// other than that, the one kept is meant.
TarnelResult<void> logout(const std::optional<std::string>& server, bool all,
                          const std::filesystem::path& folder,
                          const std::function<void(std::string_view)>& out);

}  // namespace tarnel::account
