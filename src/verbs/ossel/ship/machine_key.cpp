/*
 * Checks in order that making the client succeeded, that it is not null, then its key.
 */
#include "verbs/ossel/ship/machine_key.h"

#include "tolva_client/keys.h"

namespace tarnel::verbs::ossel::ship {

bool uses_machine_key(const TarnelResult<std::shared_ptr<const tolva_client::Tolva>>& client) {
  return client && *client && tolva_client::is_machine_key((*client)->key());
}

}  // namespace tarnel::verbs::ossel::ship
