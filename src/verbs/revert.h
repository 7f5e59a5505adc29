#pragma once
// Taking a shipped piece of work back without rewriting history: a new
// commit on top of main that reverses one ship, made in a temporary worktree
// at the latest main (the user's folder, branch and unsaved changes are
// never touched) and pushed straight to the remote's main. A push that loses
// a race with a teammate's ship is tried again on the new main.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "git/git.h"
#include "process/alongside.h"

namespace tarnel::verbs {

// One commit of main's first-parent line.
struct Ship {
  std::string id;
  std::string short_id;
  std::string author;
  std::string email;
  std::int64_t time = 0;
  std::vector<std::string> parents;
  std::optional<std::string> agent;  // its first Tarnel-Agent value
  std::string subject;
  std::vector<std::string> files;
  std::size_t number = 0;  // 1 for the most recent
  // Filled in only when the ship is about to be taken back: the work it
  // came from (empty when that cannot be told), and whether it is itself a
  // take-back (it carries a Tarnel-Undo trailer).
  std::string work;
  bool is_undo = false;
};

// At most `count` ships, most recent first; none when main is missing.
TarnelResult<std::vector<Ship>> recent_ships(context::Context& context, std::size_t count);

// The files of main's latest ships listed ahead of a fetch, from the commit
// main named then: the first ship may name every file of the game, which
// makes this the long part of listing the ships, and a fetch seldom moves
// main. `main`: that commit; none when main named none or git could not
// list them.
struct ShipFilesAhead {
  std::optional<std::string> main;
  std::map<std::string, std::vector<std::string>> files;  // by commit id
};
using BegunShipFiles = std::shared_ptr<process::Alongside<ShipFilesAhead>>;
// Begins listing them for `count` ships, on a handle that keeps no answers:
// the fetch may move main while it is asked.
BegunShipFiles begin_ship_files(const context::Context& context, std::size_t count);
// recent_ships, with the files listed ahead where main is still the commit
// they were listed from.
TarnelResult<std::vector<Ship>> recent_ships(context::Context& context, std::size_t count,
                                             BegunShipFiles begun);

// "Undo: x" becomes "Redo: x" and back; any other subject gets "Undo: ".
std::string undo_subject(std::string_view subject);

// The work set aside on a branch of its own so that it can be fixed and
// shipped again. Without a commit the attempt failed: the work is then still
// in main's history under the ship's id, only not on its branch.
struct SetAside {
  std::string branch;
  std::optional<std::string> commit;
  bool failed = false;
};
// Sets the ship's work aside, given a handle on the worktree that holds the
// take-back; nothing when nothing was set aside.
using SetAsideStep = std::function<TarnelResult<std::optional<SetAside>>(const git::Git& worktree)>;

struct Reverted {
  std::string commit;  // main's new commit
  std::optional<SetAside> set_aside;
};

// Reverts the ship on the latest main and pushes the result, at most three
// attempts. A take-back of a take-back sets nothing aside. The set-aside
// commit is pushed to its branch without force after main moved; a refused
// push leaves the set-aside without its commit and failed.
TarnelResult<Reverted> revert_ship(context::Context& context, const Ship& ship, bool is_take_back,
                                   const SetAsideStep& set_aside = {});

}  // namespace tarnel::verbs
