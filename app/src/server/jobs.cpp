/*
 * Sends each dialog job to the hosted backend or to git and folds the two outcomes into one result
 * type: an address decides it for adopting, `hosted_link` for joining.
 */
#include "app/server/jobs.h"

namespace tarnel::app::server {

Or<MadeOrFolder> adopt_game(const std::filesystem::path& folder, std::optional<Engine> engine,
                            const std::optional<work::Identity>& identity,
                            const std::optional<tolva_client::Address>& address,
                            const std::vector<std::string>& shared) {
  if (address) {
    // Unqualified, this is the hosted `adopt` of this namespace; the git one below is
    // `work::adopt`, which takes the identity as well.
    auto made = adopt(folder, *address, engine, shared);
    if (!made) return std::unexpected(std::move(made.error()));
    return MadeOrFolder(std::move(*made));
  }
  auto made = work::adopt(folder, engine, identity, shared);
  if (!made) return std::unexpected(std::move(made.error()));
  return MadeOrFolder(std::move(*made));
}

Or<work::Joined> join_game(const std::filesystem::path& folder, std::string_view text, bool hosted_link,
                           work::Follow progress) {
  if (hosted_link) return work::join_ossel(folder, text);
  return work::join_followed(folder, text, std::move(progress));
}

}  // namespace tarnel::app::server
