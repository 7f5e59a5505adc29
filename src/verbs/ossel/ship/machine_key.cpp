#include "verbs/ossel/ship/machine_key.h"

namespace tarnel::verbs::ossel::ship {

bool is_machine_key(std::string_view key) {
  return key.size() >= kMachineKeyPrefix.size() && key.starts_with(kMachineKeyPrefix);
}

bool uses_machine_key(const TarnelResult<std::shared_ptr<const tolva_client::Tolva>>& client) {
  return client && *client && is_machine_key((*client)->key());
}

}  // namespace tarnel::verbs::ossel::ship
