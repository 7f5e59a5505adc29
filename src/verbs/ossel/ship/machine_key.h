#pragma once
// Build machines reach a game with keys the coordination server issues
// them, which begin with a fixed prefix. Such a key cannot vouch that a
// person looked over agent-made work, so a ship that asks with one is told
// who must ship it instead.

#include <memory>
#include <string_view>

#include "error/error.h"
#include "tolva_client/tolva.h"

namespace tarnel::verbs::ossel::ship {

// The server gives every build machine's key this beginning; it must match
// what the server issues.
inline constexpr std::string_view kMachineKeyPrefix = "tmach_";

bool is_machine_key(std::string_view key);

// Whether the client (as Ossel::tolva made it) asks with a build machine's
// key; a client that could not be made gives false.
bool uses_machine_key(const TarnelResult<std::shared_ptr<const tolva_client::Tolva>>& client);

}  // namespace tarnel::verbs::ossel::ship
