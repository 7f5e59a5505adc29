#pragma once
// Which coordination server signing in and out speak to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tarnel::account {

// The server's base address, the first that applies: the server named (a
// bare host gets "https://"), the server of the hosted game that holds
// `folder`, TARNEL_TOLVA, then the default server. Only a named server that
// is no server's address is an error; the others are passed over quietly.
TarnelResult<std::string> server_for(const std::optional<std::string>& server,
                                     const std::filesystem::path& folder);

// The address after its first "://" (all of it without one): how lines and
// errors name a server, its port kept.
std::string without_scheme(std::string_view address);

}  // namespace tarnel::account
