#pragma once
// Where lock refs are pushed from. git's push matches every refspec and
// every lease against every ref of the repository it runs in, a formatted
// name per rule per ref, so in a game with thousands of lock refs each push
// of a batch spent most of its time on refs it never touches. A push room
// is a bare repository of no refs of its own that borrows the game's
// objects (as an alternate), its settings (included) and its hooks: git
// reaches the same remote, runs the same hooks and says the same words.
//
// The room is used only where nothing of the game's own repository can
// tell: a remote known by settings alone, its addresses not relative to the
// game's folder and not rewritten, a fetch refspec that tracks no lock ref
// (a push then writes no ref there), and a repository of no extensions but
// its object format. Anywhere else the push runs in the game's repository
// as before.

#include <optional>

#include "context/context.h"
#include "error/error.h"
#include "git/git.h"
#include "temp/temp.h"

namespace tarnel::verbs::locks {

class PushRoom {
 public:
  // A room for the context's remote, or, where one would not push the same,
  // the game's repository itself. Nothing is made until the first push.
  explicit PushRoom(context::Context& context);

  // Runs `args` ("push" and what follows) as a network run of git, from the
  // room when there is one.
  TarnelResult<git::Output> push(const git::Args& args);

  // Pushes new lock refs (each the ref, then its commit) in one atomic
  // push: written as the room's own refs (one packed list, where a file a
  // ref would cost the room as much as the push) and pushed by one pattern, each
  // under a lease that it does not exist on the remote (from the room no
  // tracking ref stands for a lock ref). git then looks each ref up instead
  // of matching every one against every other, so the push costs about as
  // much as the remote's listing of its refs. Nothing where there is no
  // room.
  TarnelResult<std::optional<git::Output>> push_new(
      const std::vector<std::pair<std::string, std::string>>& refs);

  // Whether pushes go from a room, made now if not yet.
  TarnelResult<bool> ready();
  // Whether the game keeps a hook of this name where the room's git runs
  // hooks from; false where there is no room.
  bool has_hook(std::string_view name) const;

 private:
  TarnelResult<bool> fits();
  TarnelResult<void> make();

  context::Context& context_;
  std::optional<bool> fits_;
  std::optional<temp::TempDir> room_;
  std::optional<git::Git> git_;
  std::string object_format_;
  std::filesystem::path hooks_;
};

}  // namespace tarnel::verbs::locks
