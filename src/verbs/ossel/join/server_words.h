#pragma once
// The one reading of the coordination server's failures that joining,
// reading links and beginning share, and the settings they depend on.

#include <string_view>

#include "error/error.h"
#include "tolva_client/address.h"
#include "tolva_client/error.h"

namespace tarnel::verbs::ossel::join {

// The server a link names when the person is given none: what the example
// link in a hint shows, and the server whose sign-in needs no address.
using tolva_client::kDefaultServer;

// The server puts this in front of the game keys that belong to one person;
// such a key is used for the one operation and never kept.
inline constexpr std::string_view kOwnKeyPrefix = "tkown_";

// An unreachable or overloaded server (no answer, or 429, 500, 502, 503,
// 504) is "Could not reach Tarnel." with the client's own words as
// details; anything else is the client error's own user error.
TarnelError server_error(tolva_client::TolvaError error);

}  // namespace tarnel::verbs::ossel::join
