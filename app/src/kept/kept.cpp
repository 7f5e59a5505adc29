#include "app/kept/kept.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "git/git.h"
#include "ignore/ignored.h"
#include "macos/macos.h"
#include "ossel/head.h"
#include "platform/file_status.h"
#include "text/text.h"
#include "workspace/path_rules.h"

namespace tarnel::app::kept {
namespace {

namespace fs = std::filesystem;

std::string_view parent_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool is_directory(const fs::path& game, std::string_view path) {
  std::error_code error;
  return fs::is_directory(game / path, error);
}

// A hosted game never keeps the system's own folders or the files macOS
// leaves behind, whatever its ignore rules say.
bool never_kept(std::string_view path) {
  for (std::string_view part : text::split(path, '/')) {
    if (workspace::is_reserved(part) || macos::is_metadata(part)) return true;
  }
  return false;
}

std::vector<std::string> sorted_unique(std::vector<std::string> paths) {
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

void append_new(std::vector<std::string>& list, const std::string& item) {
  if (std::ranges::find(list, item) == list.end()) list.push_back(item);
}

// Which of the directories the ignore rules leave out; nothing when git
// could not tell.
std::optional<std::unordered_set<std::string>> ignored_in_git(const fs::path& game,
                                                              const std::vector<std::string>& dirs) {
  std::string input;
  for (const std::string& dir : dirs) {
    input += dir;
    input += '/';
    input += '\0';
  }
  git::RunOptions options;
  options.input = std::move(input);
  auto run = git::Git(game, false).raw({"check-ignore", "-z", "--stdin"}, options);
  if (!run || run->timed_out || !run->exit_code) return std::nullopt;
  if (*run->exit_code == 1) return std::unordered_set<std::string>();
  if (*run->exit_code != 0) return std::nullopt;
  std::unordered_set<std::string> ignored;
  for (std::string_view piece : text::split(run->stdout_bytes, '\0')) {
    while (piece.ends_with('/')) piece.remove_suffix(1);
    if (!piece.empty()) ignored.emplace(piece);
  }
  return ignored;
}

std::unordered_set<std::string> ignored_on_ossel(const fs::path& game,
                                                 const std::vector<std::string>& dirs) {
  const ignore::Ignored rules(game);
  std::unordered_set<std::string> ignored;
  for (const std::string& dir : dirs) {
    if (never_kept(dir) || rules.has(dir, true)) ignored.insert(dir);
  }
  return ignored;
}

}  // namespace

bool on_ossel(const fs::path& game) {
  std::error_code error;
  return fs::is_regular_file(ossel::head_path(game), error);
}

bool is_not_the_game_s(std::string_view component) {
  return component == ".git" || component == ".tarnel";
}

std::optional<std::vector<std::string>> files(const fs::path& game,
                                              const std::vector<std::string>& paths) {
  if (on_ossel(game)) return files_on_ossel(game, paths);
  git::Args args = {"ls-files", "-z", "--cached", "--others", "--exclude-standard", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto listed = git::Git(game, false).zlist(args);
  if (!listed) return std::nullopt;
  // Folders listed whole (nested repositories) are not files of this game.
  std::erase_if(*listed, [](const std::string& path) { return path.ends_with('/'); });
  return std::move(*listed);
}

std::vector<std::string> files_on_ossel(const fs::path& game, const std::vector<std::string>& paths) {
  const ignore::Ignored rules(game);
  std::vector<std::string> stack = paths.empty() ? std::vector<std::string>{""} : paths;
  std::vector<std::string> found;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator entries(game / folder, error);
    if (error) continue;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const fs::directory_entry& entry = *entries;
      std::string name = text::utf8_lossy(entry.path().filename().native());
      std::string path = folder.empty() ? name : folder + "/" + name;
      if (never_kept(path)) continue;
      std::error_code kind_error;
      fs::file_status status = entry.symlink_status(kind_error);
      if (kind_error) continue;
      const bool is_folder = fs::is_directory(status);
      if (rules.has(path, is_folder)) continue;
      if (is_folder) {
        stack.push_back(std::move(path));
      } else if (fs::is_regular_file(status)) {
        found.push_back(std::move(path));
      }
    }
  }
  return found;
}

namespace {

// More pathspecs than this in a run and git's matching of each entry
// against them costs more than sharing the walk saves.
constexpr std::size_t kMostPathspecs = 64;

// The entries of a game's folder, its subfolders apart; none when it cannot
// be read or is a repository of its own (git never walks into one, so it is
// not to be split).
struct Opened {
  std::vector<std::string> folders;
  std::vector<std::string> others;
};

std::optional<Opened> open_folder(const fs::path& game, const std::string& folder) {
  auto listing = platform::FolderListing::open(folder.empty() ? game : game / folder);
  if (!listing) return std::nullopt;
  Opened opened;
  for (;;) {
    auto entry = listing->next_entry();
    if (!entry) return std::nullopt;
    if (entry->name.empty()) return opened;
    // The game's own ".git" is never walked; one further down makes a
    // repository of its own.
    if (entry->name == ".git") {
      if (folder.empty()) continue;
      return std::nullopt;
    }
    std::optional<platform::EntryKind> kind = entry->kind;
    if (!kind) {
      auto status = platform::status_in(listing->fd(), entry->name.data());
      if (!status) return std::nullopt;
      kind = status->kind;
    }
    std::string path =
        folder.empty() ? std::string(entry->name) : folder + "/" + std::string(entry->name);
    (*kind == platform::EntryKind::Folder ? opened.folders : opened.others)
        .push_back(std::move(path));
  }
}

// The folders of `parent` split open one level further down: each one
// opened gives its subfolders and other entries; one that cannot be opened
// stays whole.
Opened open_level(const fs::path& game, const Opened& parent) {
  Opened level;
  level.others = parent.others;
  for (const std::string& folder : parent.folders) {
    if (auto opened = open_folder(game, folder)) {
      level.folders.insert(level.folders.end(), opened->folders.begin(), opened->folders.end());
      level.others.insert(level.others.end(), opened->others.begin(), opened->others.end());
    } else {
      level.folders.push_back(folder);
    }
  }
  return level;
}

bool fits(const Opened& level, std::size_t runs) {
  return level.folders.size() >= std::min<std::size_t>(runs, 2) &&
         level.folders.size() + level.others.size() <= kMostPathspecs;
}

// The pathspecs of the runs: the folders shared out in turn, the other
// entries with the first run. Names are taken as they stand, whatever
// characters they hold.
UntrackedWalks shared_out(const Opened& level, std::size_t runs, std::vector<std::string> opened) {
  UntrackedWalks walks{
      .pathspecs = std::vector<std::vector<std::string>>(std::min(runs, level.folders.size())),
      .opened = std::move(opened)};
  auto& pathspecs = walks.pathspecs;
  for (std::size_t i = 0; i < level.folders.size(); ++i) {
    pathspecs[i % pathspecs.size()].push_back(":(literal)" + level.folders[i]);
  }
  for (const std::string& other : level.others) pathspecs.front().push_back(":(literal)" + other);
  return walks;
}

// The folders (and the folders above them) of the files one listing of git
// names, read straight from its bytes. The listing comes folder by folder:
// a file in the folder of the one before adds nothing. None when git
// could not list.
std::optional<std::vector<std::string>> folders_listed(const fs::path& game,
                                                       const git::Args& args) {
  auto listed = git::Git(game, false).raw(args);
  if (!listed || listed->timed_out || listed->exit_code != 0) return std::nullopt;
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> folders;
  std::optional<std::string_view> last_folder;
  for (std::string_view file : text::split(listed->stdout_bytes, '\0')) {
    // Folders listed whole (nested repositories) are not files of this game.
    if (file.empty() || file.ends_with('/') || parent_of(file) == last_folder) continue;
    last_folder = parent_of(file);
    for (std::string_view folder = *last_folder; !folder.empty() && seen.insert(folder).second;
         folder = parent_of(folder)) {
      folders.emplace_back(folder);
    }
  }
  return folders;
}

}  // namespace

std::size_t walk_runs() {
  const unsigned processors = std::thread::hardware_concurrency();
  // On a computer kept busy throughout (a build, say) runs beside each
  // other only wait for each other.
  if (double load = 0; ::getloadavg(&load, 1) == 1 && load >= processors) return 1;
  return std::clamp<std::size_t>(processors / 2, 1, 4);
}

UntrackedWalks untracked_walks(const fs::path& game, std::size_t runs) {
  const UntrackedWalks whole{.pathspecs = {{}}, .opened = {}};
  if (runs < 2) return whole;
  const std::optional<Opened> top = open_folder(game, "");
  if (!top) return whole;
  if (top->folders.size() < runs) {
    Opened below = open_level(game, *top);
    if (below.folders.size() > top->folders.size() && fits(below, runs)) {
      std::vector<std::string> opened;
      for (const std::string& folder : top->folders) {
        if (std::ranges::find(below.folders, folder) == below.folders.end()) {
          opened.push_back(folder);
        }
      }
      return shared_out(below, runs, std::move(opened));
    }
  }
  return fits(*top, runs) ? shared_out(*top, runs, {}) : whole;
}

Kept Kept::find(const fs::path& game, const Early& tracked, const Early& late) {
  Kept kept;
  if (on_ossel(game)) {
    kept.folders.insert("");
    for (const std::string& file : files_on_ossel(game, {})) kept.add_folders(file);
    return kept;
  }
  // The files git tracks come from its index alone, long before its walk
  // of the game has found the untracked ones; together they are the kept
  // files, so the listings are made side by side, git's walk for the
  // untracked ones shared between runs over parts of the game.
  const UntrackedWalks shared = untracked_walks(game, walk_runs());
  const std::vector<std::vector<std::string>>& walks = shared.pathspecs;
  std::vector<std::optional<std::vector<std::string>>> untracked(walks.size());
  std::optional<std::vector<std::string>> tracked_folders;
  {
    std::vector<std::jthread> walking;
    for (std::size_t i = 0; i < walks.size(); ++i) {
      walking.emplace_back([&, i] {
        git::Args args = {"ls-files", "-z", "--others", "--exclude-standard", "--"};
        args.insert(args.end(), walks[i].begin(), walks[i].end());
        untracked[i] = folders_listed(game, args);
      });
    }
    tracked_folders = folders_listed(game, {"ls-files", "-z", "--cached", "--"});
    if (tracked_folders) {
      if (tracked) tracked(*tracked_folders);
      // Taken in while the walk goes on: only what it adds is left for after.
      kept.folders.insert(std::make_move_iterator(tracked_folders->begin()),
                          std::make_move_iterator(tracked_folders->end()));
    }
  }
  if (!tracked_folders || std::ranges::any_of(untracked, [](const auto& run) { return !run; })) {
    kept.folders.clear();
    kept.everything = true;
    return kept;
  }
  kept.folders.insert("");
  std::vector<std::string> late_folders;
  for (auto& run : untracked) {
    for (std::string& folder : *run) {
      if (kept.folders.insert(folder).second) late_folders.push_back(std::move(folder));
    }
  }
  // A tracked folder opened to share the walk out was read before its
  // watch began: a folder made in it meanwhile is in no run's part.
  for (const std::string& folder : shared.opened) {
    if (kept.folders.contains(folder) &&
        std::ranges::find(late_folders, folder) == late_folders.end()) {
      late_folders.push_back(folder);
    }
  }
  if (late) late(late_folders);
  return kept;
}

bool Kept::holds(std::string_view path) const {
  if (everything) return true;
  const std::string whole(path);
  return folders.contains(whole) || folders.contains(std::string(parent_of(path)));
}

std::vector<std::string> Kept::add_folders(std::string_view file) {
  std::vector<std::string> added;
  for (std::string_view folder = parent_of(file); !folder.empty(); folder = parent_of(folder)) {
    if (!folders.emplace(folder).second) break;
    added.emplace_back(folder);
  }
  std::ranges::reverse(added);
  return added;
}

void Kept::relist(const fs::path& game, Growth& growth) {
  Kept fresh = find(game);
  if (fresh.everything) return;
  std::vector<std::string> new_folders;
  for (const std::string& folder : fresh.folders) {
    if (!folders.contains(folder)) new_folders.push_back(folder);
  }
  std::ranges::sort(new_folders);
  growth.folders.insert(growth.folders.end(), new_folders.begin(), new_folders.end());
  folders = std::move(fresh.folders);
  ignored_folders.clear();
}

Growth Kept::take_in(const fs::path& game, const std::vector<std::string>& changed) {
  Growth growth;
  if (everything) return growth;
  const bool ignore_file_changed = std::ranges::any_of(changed, [](const std::string& path) {
    return path == ".gitignore" || path.ends_with("/.gitignore");
  });
  if (ignore_file_changed) relist(game, growth);

  std::vector<std::string> dirs;
  for (const std::string& path : changed) {
    if (is_directory(game, path)) dirs.push_back(path);
  }
  dirs = sorted_unique(std::move(dirs));
  std::vector<std::string> unseen;
  for (const std::string& dir : dirs) {
    if (!folders.contains(dir) && !ignored_folders.contains(dir)) unseen.push_back(dir);
  }
  std::unordered_set<std::string> ignored;
  if (!unseen.empty()) {
    if (on_ossel(game)) {
      ignored = ignored_on_ossel(game, unseen);
    } else {
      auto answer = ignored_in_git(game, unseen);
      if (!answer) return growth;
      ignored = std::move(*answer);
    }
  }

  std::vector<std::string> to_list;
  for (const std::string& dir : dirs) {
    if (folders.contains(dir)) {
      // A kept folder made again: it and its kept subfolders need watches anew.
      append_new(growth.folders, dir);
      std::vector<std::string> below;
      for (const std::string& folder : folders) {
        if (folder.starts_with(dir + "/") && is_directory(game, folder)) below.push_back(folder);
      }
      std::ranges::sort(below);
      for (const std::string& folder : below) append_new(growth.folders, folder);
    } else if (ignored.contains(dir)) {
      ignored_folders.insert(dir);
    } else if (!ignored_folders.contains(dir) && folders.contains(std::string(parent_of(dir)))) {
      folders.insert(dir);
      growth.folders.push_back(dir);
      to_list.push_back(dir);
    }
  }
  if (!to_list.empty()) {
    for (const std::string& file : files(game, to_list).value_or(std::vector<std::string>{})) {
      for (std::string& folder : add_folders(file)) growth.folders.push_back(std::move(folder));
      growth.files.push_back(file);
    }
  }
  return growth;
}

}  // namespace tarnel::app::kept
