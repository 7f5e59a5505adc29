/*
 * Decides what a join does with a folder and hands the work to join_at or begin_at. join_unworded
 * checks the folder on this computer first, then reads the link, looks for an earlier join cut
 * short, asks the server about the game and picks the way from its main version and what the
 * folder holds. join wraps it so that each error passes through told_plainly. carry_on_join is a
 * second entry that needs no link, taking the address from the mark an unfinished join left in the
 * folder.
 */
#include "verbs/ossel/join/join.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "macos/macos.h"
#include "ossel/blocks.h"
#include "ossel/find.h"
#include "ossel/joining.h"
#include "ossel/ossel.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/error.h"
#include "tree/prolly_tree.h"
#include "verbs/ossel/join/begin_at.h"
#include "verbs/ossel/join/game_on_server.h"
#include "verbs/ossel/join/join_at.h"
#include "verbs/ossel/join/link.h"
#include "verbs/ossel/join/private_files.h"
#include "verbs/shortage.h"

namespace tarnel::verbs::ossel::join {
namespace {

namespace fs = std::filesystem;

// Goes by name alone. A folder holding just such names counts as empty, and join_at then deletes
// them before it lays out the game, so a name added here is also one whose files a join removes.
bool holds_nothing_of_its_own(std::string_view name) {
  return macos::is_metadata(name) || name == "Thumbs.db" || name == "desktop.ini";
}

TarnelError in_a_game(const fs::path& folder, const fs::path& game) {
  return TarnelError(folder.string() + " is in a game already.").details(game.string());
}

// The address a link names, without its key, read on this computer alone.
std::optional<Address> named_game(std::string_view link) {
  auto address = Address::parse(link);
  if (address) address->key.reset();
  return address;
}

// The folder is the game of the link, joined by a join cut short while it
// laid the files: the join goes on laying them.
bool still_laying(const fs::path& folder, const fs::path& game, std::string_view link) {
  // The folder must be the top of the game itself; a folder further down in a game is refused as
  // being in one.
  if (game != folder) return false;
  const auto joining = tarnel::ossel::joining_mark(folder);
  // The first test matters: with no mark and a link that does not parse, two empty optionals would
  // compare equal.
  return joining && joining == named_game(link);
}

// Counts the version the journal stands on and not the server's current main, because that is the
// version whose files are still being laid. No file is laid here.
TarnelResult<JoinSummary> laying_summary(const fs::path& folder, const Address& address) {
  tarnel::ossel::Ossel ossel = TARNEL_TRY(tarnel::ossel::Ossel::open_shared_store(folder, address));
  const cas::Hash32 root = TARNEL_TRY(ossel.journal()).base();
  tarnel::ossel::Blocks blocks(ossel);
  auto count = tree::ProllyTree(blocks, tree::kTreeLayout).count(root);
  if (!count) return std::unexpected(TarnelError::from(std::move(count.error())));
  JoinSummary summary{folder, std::nullopt, *count, std::nullopt, false};
  summary.carried_on = true;
  return summary;
}

// Whether a folder holds only folders, at any depth, and names an empty
// folder may hold.
TarnelResult<bool> only_folders_in(const fs::path& folder);
// Whether `folder` is a folder holding nothing but the hidden temporary
// files of writes cut short (".joining.4711.0.0c1f2e3d.tmp").
TarnelResult<bool> only_temporaries_in(const fs::path& folder);

// Looks for .git in the folder and in each parent up to the root, whose parent is itself: /a/game,
// /a, then /. An entry of any kind counts, file or folder. The path must be absolute, or the
// parents above its first part would not be looked at.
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

// What find_the_game learned, for take_way to act on. made is absent when this join did not make
// the game, else it says whether the team was made too.
struct Way {
  tolva_client::State state;
  std::optional<bool> made;
};

// Joins a game that has versions into an empty folder, or begins one that
// has none with the folder's files.
// `unfinished`: the folder holds what a join of this game cut short left.
TarnelResult<JoinSummary> take_way(const JoinRequest& request, const fs::path& folder,
                                   const Address& address, const Way& way, bool empty,
                                   bool unfinished) {
  // A game without a version is begun from the folder, be it empty or not. A game with one is
  // joined only into a folder counted as empty. An unfinished join of a game that has no version
  // is refused, since there is nothing to carry on from.
  if (!way.state.main_commit && !unfinished)
    return begin_at(folder, address, way.state, request.allowed);
  if (!empty || !way.state.main_commit) return std::unexpected(has_something(folder));
  return join_at(folder, address, way.state, *way.state.main_commit, unfinished);
}

TarnelResult<Way> find_the_game(const JoinRequest& request, const fs::path& folder,
                                const ParsedLink& link, bool empty) {
  if (auto state = TARNEL_TRY(look_up_game(*link.game)))
    return Way{std::move(*state), std::nullopt};
  // An empty folder has no files for a first version, so a game the server does not know is not
  // made from it, even with create set.
  if (empty) return std::unexpected(not_in_that_game(link));
  // Comes before the making, so that a refusal over private-looking files does not leave a new
  // game without a version on the server.
  TARNEL_TRY(refuse_private_files(folder, request.allowed));
  FoundGame found = TARNEL_TRY(make_game_if_allowed(link, request.create));
  // Somebody else may have made the game since the first look-up and given it a version; this
  // folder's files cannot then become the first.
  if (found.state.main_commit) return std::unexpected(has_something(folder));
  return Way{std::move(found.state), found.made};
}

// An empty folder gives true. One that is absent, or a link, gives false and not an error.
TarnelResult<bool> only_temporaries_in(const fs::path& folder) {
  auto status = platform::status_no_follow(folder);
  if (!status || status->kind != platform::EntryKind::Folder) return false;
  std::error_code failed;
  fs::directory_iterator entry(folder, failed);
  for (; !failed && entry != fs::directory_iterator(); entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  }
  // A failed read also ends the loop, so without this check a folder read only in part would pass
  // as one holding nothing else.
  if (failed) return std::unexpected(TarnelError::from(failed));
  return true;
}

// Links are not followed: a link to a folder gives false, as a file does. An empty folder gives
// true.
TarnelResult<bool> only_folders_in(const fs::path& folder) {
  std::error_code failed;
  fs::directory_iterator entry(folder, failed);
  for (; !failed && entry != fs::directory_iterator(); entry.increment(failed)) {
    if (holds_nothing_of_its_own(text::utf8_lossy(entry->path().filename().native()))) continue;
    auto status = platform::status_no_follow(entry->path());
    if (!status || status->kind != platform::EntryKind::Folder) return false;
    if (!TARNEL_TRY(only_folders_in(entry->path()))) return false;
  }
  if (failed) return std::unexpected(TarnelError::from(failed));
  return true;
}

}  // namespace

TarnelResult<std::optional<Address>> unfinished_join_in(const fs::path& folder,
                                                        const std::optional<Address>& joining_now) {
  // The mark alone does not prove a join cut short: it stays in a folder that has become a game
  // until the files are laid, and such a folder is carried on by laying them, not by joining
  // again.
  if (tarnel::ossel::find(folder)) return std::nullopt;
  auto joining = tarnel::ossel::joining_mark(folder);
  // Cut short while its mark was being written, a join left a state folder
  // with nothing of value in it, which any join may take over.
  if (!joining && joining_now && TARNEL_TRY(only_temporaries_in(folder / ".tarnel")))
    joining = joining_now;
  if (!joining) return std::nullopt;
  std::error_code failed;
  fs::directory_iterator entry(folder, failed);
  for (; !failed && entry != fs::directory_iterator(); entry.increment(failed)) {
    if (entry->path().filename() == ".tarnel") continue;
    if (holds_nothing_of_its_own(text::utf8_lossy(entry->path().filename().native()))) continue;
    auto status = platform::status_no_follow(entry->path());
    if (!status || status->kind != platform::EntryKind::Folder) return std::nullopt;
    if (!TARNEL_TRY(only_folders_in(entry->path()))) return std::nullopt;
  }
  if (failed) return std::unexpected(TarnelError::from(failed));
  return joining;
}

// Calls unfinished_join_in without a game to take over, so a state folder holding only temporary
// files is refused here. The server's state is fetched afresh, and the main version it names now
// is joined, even if main has moved since the first try.
TarnelResult<JoinSummary> carry_on_join(const fs::path& folder) {
  const std::optional<Address> address = TARNEL_TRY(unfinished_join_in(folder));
  if (!address) return std::unexpected(has_something(folder));
  tarnel::ossel::Ossel ossel =
      TARNEL_TRY(tarnel::ossel::Ossel::open_shared_store(folder, *address));
  const auto client = TARNEL_TRY(ossel.need_server());
  auto state = TARNEL_TRY(ossel.offline_or_error(client->state()));
  if (!state) return std::unexpected(tolva_client::offline_error());
  if (!state->main_commit) return std::unexpected(has_something(folder));
  return join_at(folder, *address, *state, *state->main_commit, true);
}

// A subfolder makes the folder count as not empty, even with nothing in it. A path that is a file
// gives an error, because only a missing one is taken as empty.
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
  if (auto game = tarnel::ossel::find(folder)) {
    // Compared on this computer, so a folder in another game is refused before parse_game_link is
    // called.
    if (!still_laying(folder, *game, request.link))
      return std::unexpected(in_a_game(folder, *game));
    const ParsedLink link = TARNEL_TRY(parse_game_link(request.link));
    return Joined{TARNEL_TRY(laying_summary(folder, link.address)), link.address};
  }
  TARNEL_TRY(not_kept_with_git(folder));
  const ParsedLink link = TARNEL_TRY(parse_game_link(request.link));
  const auto unfinished_game = TARNEL_TRY(unfinished_join_in(folder, link.address));
  if (unfinished_game && *unfinished_game != link.address)
    return std::unexpected(has_something(folder));
  const bool unfinished = unfinished_game.has_value();
  // Must be asked in this order: the .tarnel an unfinished join left is not a name folder_is_empty
  // passes over, so it would call that folder full.
  const bool empty = unfinished || TARNEL_TRY(folder_is_empty(folder));
  const Way way = TARNEL_TRY(find_the_game(request, folder, link, empty));
  JoinSummary summary = TARNEL_TRY(take_way(request, folder, link.address, way, empty, unfinished));
  // begin_at and join_at are given neither of these, so they are filled in once the game is laid
  // out.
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
