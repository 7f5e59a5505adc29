#pragma once
// Which parts of a game folder matter to the window's file watcher: the
// folders holding at least one file the game keeps. Build output, caches
// and whatever the ignore rules leave out stay unwatched, so a build does
// not flood the window with changes.
//
// A game in git keeps what "git ls-files" lists as cached or as untracked
// and not ignored; a hosted game keeps every regular file its ignore rules
// let in. A `Kept` belongs to one task at a time.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnel::app::kept {

// Whether the folder is on the hosted backend rather than in git.
bool on_ossel(const std::filesystem::path& game);

// The kept files under `paths` (game-relative, "/" separated), or under the
// whole game when `paths` is empty; nothing when git could not list them.
std::optional<std::vector<std::string>> files(const std::filesystem::path& game,
                                              const std::vector<std::string>& paths);
// The same for a hosted game, depth first; never fails as a whole.
std::vector<std::string> files_on_ossel(const std::filesystem::path& game,
                                        const std::vector<std::string>& paths);

// ".git" and ".tarnel": folders whose events are never the game's.
bool is_not_the_game_s(std::string_view component);

// At most `runs` runs of git's walk for untracked files, each over some of
// the game's folders, which together list what one walk of the whole game
// lists: the game's top is opened, and, when it holds fewer folders than
// runs, the folders in it too, and their entries are shared out. One run
// over the whole game when it cannot be split so.
struct UntrackedWalks {
  std::vector<std::vector<std::string>> pathspecs;  // of each run
  // The folders below the top whose entries were read to share them out:
  // what is made in them from then on is in no run's part.
  std::vector<std::string> opened;
};
UntrackedWalks untracked_walks(const std::filesystem::path& game, std::size_t runs);
// Runs of git's walk at once here: half the processors (the window and the
// listing of tracked files run beside them), four at most, past which each
// run's own reading of the index costs more than the share it saves; one
// while the computer has more to run than processors.
std::size_t walk_runs();

// What a batch of changes added: folders to watch from now on, and the
// kept files found in folders that became kept.
struct Growth {
  std::vector<std::string> folders;
  std::vector<std::string> files;
};

class Kept {
 public:
  // Handed the folders of the files git tracks as soon as they are known,
  // while the untracked files are still being found; never for a hosted
  // game, or when git cannot tell.
  using Early = std::function<void(const std::vector<std::string>&)>;
  // `late` is handed, once git has walked the game, the kept folders that
  // may have changed unwatched since it began looking, under the same
  // terms: those no tracked file is in (nor below), and those opened to
  // share out its walk.
  static Kept find(const std::filesystem::path& game, const Early& tracked = {},
                   const Early& late = {});

  // Whether a change of the path counts: it is a kept folder, or lies
  // directly in one.
  bool holds(std::string_view path) const;
  Growth take_in(const std::filesystem::path& game, const std::vector<std::string>& changed);

  // Folders holding a kept file at any depth; "" (the game) always.
  std::unordered_set<std::string> folders;
  // Folders that appeared later and were found ignored; never asked again.
  std::unordered_set<std::string> ignored_folders;
  // The listing failed: every change counts, and both sets stay empty.
  bool everything = false;

 private:
  // Inserts the file's folders that are new, shallowest first.
  std::vector<std::string> add_folders(std::string_view file);
  void relist(const std::filesystem::path& game, Growth& growth);
};

}  // namespace tarnel::app::kept
