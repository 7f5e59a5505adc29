#pragma once
// A build machine's key cannot vouch that a person looked over agent-made
// work, so a ship refused for want of a look tells who must ship it instead.

#include <memory>

#include "error/error.h"
#include "tolva_client/tolva.h"

namespace tarnel::verbs::ossel::ship {

// Whether the client (as Ossel::tolva made it) asks with a build machine's
// key; a client that could not be made gives false.
bool uses_machine_key(const TarnelResult<std::shared_ptr<const tolva_client::Tolva>>& client);

}  // namespace tarnel::verbs::ossel::ship
