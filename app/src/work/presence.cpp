/*
 * Asks the core for the folder's presence through a window context of its own, turning a failure
 * of either step into a `Problem` and dropping what the core says.
 */
#include "app/work/presence.h"

#include "verbs/ossel/who/presence_here.h"

namespace tarnel::app::work {

Or<std::optional<tolva_client::Presence>> presence_here(const std::filesystem::path& folder) {
  auto said = std::make_shared<std::vector<std::string>>();
  auto context = window_context(folder, said);
  if (!context) return std::unexpected(Problem::from(context.error()));
  auto presence = verbs::ossel::who::presence_here(*context);
  if (!presence) return std::unexpected(Problem::from(presence.error()));
  return std::move(*presence);
}

}  // namespace tarnel::app::work
