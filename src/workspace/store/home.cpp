/*
 * Picks the home folder from the environment: TARNEL_HOME as given, else .tarnel under HOME; an
 * empty variable counts as unset.
 */
#include <cstdlib>

#include "workspace/store/store.h"

namespace tarnel::workspace::store {

std::optional<std::filesystem::path> tarnel_home() {
  if (const char* home = std::getenv("TARNEL_HOME"); home && *home)
    return std::filesystem::path(home);
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".tarnel";
  return std::nullopt;
}

}  // namespace tarnel::workspace::store
