#include "verbs/ossel/join/join.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "macos/macos.h"
#include "ossel/find.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/join/begin_at.h"
#include "verbs/ossel/join/game_on_server.h"
#include "verbs/ossel/join/join_at.h"
#include "verbs/ossel/join/link.h"
#include "verbs/ossel/join/private_files.h"
#include "verbs/shortage.h"

namespace tarnel::verbs::ossel::join {
namespace {

namespace fs = std::filesystem;

bool holds_nothing_of_its_own(std::string_view name) {
  return macos::is_metadata(name) || name == "Thumbs.db" || name == "desktop.ini";
}

TarnelResult<void> not_in_a_game(const fs::path& folder) {
  auto game = tarnel::ossel::find(folder);
  if (!game) return {};
  return std::unexpected(
      TarnelError(folder.string() + " is in a game already.").details(game->string()));
}

TarnelResult<void> not_kept_with_git(const fs::path& folder) {
  for (fs::path at = folder;; at = at.parent_path()) {
    if (platform::status_no_follow(at / ".git")) {
      return std::unexpected(
          TarnelError(folder.string() + " is kept with git.")
              .hint("To move the game itself onto Tarnel Ossel: tarnel migrate-ossel <link>. "
                    "To join one, use a folder outside it."));
    }
    if (at == at.parent_path()) return {};
  }
}

TarnelError has_something(const fs::path& folder) {
  return TarnelError(folder.string() + " already has something in it.")
      .hint("Join in a folder of the game's own.");
}

struct Way {
  tolva_client::State state;
  std::optional<bool> made;
};

// Joins a game that has versions into an empty folder, or begins one that
// has none with the folder's files.
TarnelResult<JoinSummary> take_way(const JoinRequest& request, const fs::path& folder,
                                   const Address& address, const Way& way, bool empty) {
  if (!way.state.main_commit) return begin_at(folder, address, way.state, request.allowed);
  if (!empty) return std::unexpected(has_something(folder));
  return join_at(folder, address, way.state, *way.state.main_commit);
}

TarnelResult<Way> find_the_game(const JoinRequest& request, const fs::path& folder,
                                const ParsedLink& link, bool empty) {
  if (auto state = TARNEL_TRY(look_up_game(*link.game)))
    return Way{std::move(*state), std::nullopt};
  if (empty) return std::unexpected(not_in_that_game(link));
  TARNEL_TRY(refuse_private_files(folder, request.allowed));
  FoundGame found = TARNEL_TRY(make_game_if_allowed(link, request.create));
  if (found.state.main_commit) return std::unexpected(has_something(folder));
  return Way{std::move(found.state), found.made};
}

}  // namespace

TarnelResult<bool> folder_is_empty(const fs::path& folder) {
  std::error_code failed;
  fs::directory_iterator entry(folder, failed);
  if (failed == std::errc::no_such_file_or_directory) return true;
  for (; !failed && entry != fs::directory_iterator(); entry.increment(failed)) {
    if (!holds_nothing_of_its_own(text::utf8_lossy(entry->path().filename().native())))
      return false;
  }
  if (failed) return std::unexpected(TarnelError::from(failed));
  return true;
}

TarnelResult<Joined> join_unworded(const JoinRequest& request) {
  if (request.folder.empty())
    return std::unexpected(TarnelError::from(std::make_error_code(std::errc::invalid_argument)));
  std::error_code failed;
  const fs::path folder = fs::absolute(request.folder, failed);
  if (failed) return std::unexpected(TarnelError::from(failed));
  TARNEL_TRY(not_in_a_game(folder));
  TARNEL_TRY(not_kept_with_git(folder));
  const ParsedLink link = TARNEL_TRY(parse_game_link(request.link));
  const bool empty = TARNEL_TRY(folder_is_empty(folder));
  const Way way = TARNEL_TRY(find_the_game(request, folder, link, empty));
  JoinSummary summary = TARNEL_TRY(take_way(request, folder, link.address, way, empty));
  summary.redeemed = link.redeemed;
  summary.made = way.made;
  return Joined{std::move(summary), link.address};
}

TarnelResult<Joined> join(const JoinRequest& request) {
  auto joined = join_unworded(request);
  if (joined) return joined;
  // The folder being joined, and the home that holds this computer's store.
  std::vector<fs::path> folders = {request.folder.empty() ? fs::path(".") : request.folder};
  if (const char* home = std::getenv("HOME"); home && *home) folders.emplace_back(home);
  return std::unexpected(told_plainly(folders, std::move(joined.error())));
}

}  // namespace tarnel::verbs::ossel::join
