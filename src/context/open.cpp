// Opening a game folder for one operation.

#include <array>
#include <cerrno>
#include <system_error>

#include <unistd.h>

#include <sys/stat.h>

#include "context/context.h"
#include "context/kept_main.h"
#include "context/kept_opening.h"
#include "engine/engine.h"
#include "git/git_paths.h"
#include "git/large_files.h"
#include "git/listed_settings.h"
#include "git/named_objects.h"
#include "git/paths.h"
#include "git/status_in_parts.h"
#include "macos/macos.h"
#include "ossel/find.h"
#include "ossel/head.h"
#include "ossel/joining.h"
#include "platform/file_kind.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "text/text.h"

namespace tarnel::context {
namespace {

constexpr std::string_view kNotAGameYet = "This folder is not a game yet.";
constexpr std::string_view kNotAGameYetHint = "Make it one, or choose the folder your game is in.";
constexpr std::string_view kLfsMissing =
    "This project keeps its large files with Git LFS, which is not installed on this computer.";

TarnelError not_a_game(Mode mode) {
  if (mode == Mode::Window)
    return TarnelError(std::string(kNotAGameYet)).hint(kNotAGameYetHint).kind(ErrorKind::NotAGame);
  return TarnelError("This folder is not a git project, so Tarnel has nothing to track here.")
      .hint("Run Tarnel from inside your game's project folder.")
      .kind(ErrorKind::NotAGame);
}

// A folder whose join was cut short before it became a game: what it was
// joining, and how to go on.
TarnelError unfinished_join(const std::filesystem::path& folder) {
  auto game = ossel::read_game_file(ossel::joining_path(folder));
  const std::string named = game ? game->org + "/" + game->game : std::string("a game");
  return TarnelError("Joining " + named + " in " + folder.string() +
                     " was cut short before it was done.")
      .hint("Carry on with: tarnel fill-in, run in that folder.");
}

// Whether the folder or one above it has an entry ".git" of any kind.
bool git_entry_at_or_above(std::filesystem::path folder) {
  while (true) {
    struct stat info {};
    if (::lstat((folder / ".git").c_str(), &info) == 0) return true;
    if (folder == folder.parent_path() || folder.empty()) return false;
    folder = folder.parent_path();
  }
}

TarnelResult<std::filesystem::path> chosen_folder(const ContextSetup& setup) {
  std::error_code error;
  std::filesystem::path folder =
      setup.folder ? *setup.folder : std::filesystem::current_path(error);
  if (error) return std::unexpected(TarnelError::from(error));
  if (!platform::has_entry(folder)) {
    return std::unexpected(TarnelError("The folder " + folder.string() + " does not exist."));
  }
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return std::unexpected(TarnelError::from(error));
  return absolute;
}

struct Places {
  std::filesystem::path top;
  std::filesystem::path git_folder;
  std::filesystem::path refs_folder;  // where the refs of every worktree are kept
  std::optional<git::GitPaths> git_paths;
};

// git_paths' question is asked in the same run, ahead of the places: its
// answers are relative to the folder git ran in, so they are kept only when
// that folder is the top itself, as git_paths would have asked.
git::Args places_args() {
  git::Args args = git::git_paths_args();
  args.insert(args.end(), {"--show-toplevel", "--absolute-git-dir", "--git-common-dir"});
  return args;
}

TarnelResult<Places> read_places(const git::Output& output, const std::filesystem::path& folder,
                                 Mode mode) {
  if (!output.ok) return std::unexpected(not_a_game(mode));
  std::string_view text = output.stdout_text;
  std::array<std::string_view, 3> asked;
  for (std::string_view& path : asked) {
    std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) return std::unexpected(not_a_game(mode));
    path = text.substr(0, feed);
    text.remove_prefix(feed + 1);
  }
  std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return std::unexpected(not_a_game(mode));
  std::size_t end = text.find('\n', feed + 1);
  Places places{
      git::resolve(folder, text.substr(0, feed)), text.substr(feed + 1, end - feed - 1), {}, {}};
  if (end != std::string_view::npos) {
    std::size_t last = text.find('\n', end + 1);
    std::string_view common =
        text.substr(end + 1, last == std::string_view::npos ? last : last - end - 1);
    if (!common.empty()) places.refs_folder = git::resolve(folder, common);
  }
  if (folder == places.top) {
    places.git_paths =
        git::GitPaths{git::resolve(places.top, asked[0]), git::resolve(places.top, asked[1]),
                      git::resolve(places.top, asked[2])};
  }
  return places;
}

// Every setting, as "config -z --list" gives them on a handle without
// settings of its own; nothing when git could not list them, and the
// questions it would have answered are asked one by one.
std::optional<std::string> settings_listing(const git::Git& plain) {
  auto output = plain.run({"config", "-z", "--list"});
  if (!output || !output->ok) return std::nullopt;
  return std::move(output->stdout_text);
}

// Where the game is and every setting, its git found new enough.
struct Opening {
  Places places;
  std::optional<std::string> listing;  // settings_listing's
};

// The opening's answers as kept for this key, when they are.
std::optional<TarnelResult<Opening>> kept_opening(const std::optional<KeptOpening>& key,
                                                  const std::filesystem::path& folder, Mode mode) {
  if (!key) return std::nullopt;
  std::optional<OpeningAnswers> kept = key->kept();
  if (!kept) return std::nullopt;
  return [&]() -> TarnelResult<Opening> {
    TARNEL_TRY(git::Git::require_new_enough(kept->version));
    git::Output where;
    where.stdout_text = std::move(kept->places);
    where.ok = true;
    Places places = TARNEL_TRY(read_places(where, folder, mode));
    return Opening{std::move(places), std::move(kept->settings)};
  }();
}

// Where the game is and every setting are asked beside the version check,
// whose refusal still comes first: too old a git only answers questions
// that are then dropped. The settings are the same asked from any folder
// of the repository. What was asked is kept under `key`, when there is one.
TarnelResult<Opening> ask_opening(const git::Git& probe, const std::filesystem::path& folder,
                                  Mode mode, const std::optional<KeptOpening>& key) {
  process::Alongside<TarnelResult<git::Output>> placed(
      [probe] { return probe.run(places_args()); });
  process::Alongside<std::optional<std::string>> listed(
      [probe] { return settings_listing(probe); });
  std::optional<std::string> version;
  if (!git::Git::known_new_enough()) version = TARNEL_TRY(probe.try_({"--version"}));
  TARNEL_TRY(git::Git::require_new_enough(version));
  git::Output where = TARNEL_TRY(placed.take());
  Places places = TARNEL_TRY(read_places(where, folder, mode));
  std::optional<std::string> listing = listed.take();
  if (key && version && listing) key->keep(OpeningAnswers{*version, where.stdout_text, *listing});
  return Opening{std::move(places), std::move(listing)};
}

// The user's own file of git's per-user `key`, or the usual place for it.
TarnelResult<std::optional<std::filesystem::path>> own_file(
    const git::Git& git, std::string_view key, std::string_view usual_name,
    const std::optional<std::string>& listing) {
  std::optional<std::optional<std::string>> listed;
  if (listing) listed = git::listed_path(*listing, text::ascii_lower(key));
  std::optional<std::string> set =
      listed ? std::move(*listed)
             : TARNEL_TRY(git.try_some({"config", "--type=path", "--get", std::string(key)}));
  if (set) return std::optional<std::filesystem::path>(git::resolve(git.folder(), *set));
  return git::usual_own_file(usual_name);
}

// `listing`: settings_listing's, which no added setting changes for the
// two keys read here.
TarnelResult<void> point_git_at_own_files(git::Git& git, const std::filesystem::path& git_folder,
                                          const std::optional<std::string>& listing) {
  auto own_ignore = TARNEL_TRY(own_file(git, "core.excludesFile", "ignore", listing));
  // A move onto Tarnel Ossel cut short leaves its state folder beside git's:
  // neither a save nor the move's own look for unsaved work may take it.
  std::filesystem::path ignore = TARNEL_TRY(macos::write_ignored(
      git_folder, own_ignore, "# Tarnel's own state of a game, never a file of it:\n/.tarnel/\n"));
  git.add_setting("core.excludesFile=" + ignore.string());

  std::vector<Engine> engines = engine::detect(git.folder());
  if (engine::default_attributes(engines).empty()) return {};
  auto own_attributes = TARNEL_TRY(own_file(git, "core.attributesFile", "attributes", listing));
  auto attributes = TARNEL_TRY(engine::write_defaults(git_folder, engines, own_attributes));
  if (attributes) git.add_setting("core.attributesFile=" + attributes->string());
  return {};
}

// Where the remotes are read from when the settings cannot tell alone.
struct RemoteSources {
  std::optional<std::string> listing;  // settings_listing's
  std::filesystem::path git_folder;
  std::filesystem::path common_git_folder;
};

TarnelResult<bool> remote_exists(const git::Git& git, std::string_view remote,
                                 const RemoteSources& sources) {
  if (sources.listing) {
    auto listed =
        git::listed_remote(*sources.listing, remote, sources.git_folder, sources.common_git_folder);
    if (listed) return *listed;
  }
  std::vector<std::string> remotes = TARNEL_TRY(git.lines({"remote"}));
  return std::find(remotes.begin(), remotes.end(), remote) != remotes.end();
}

// `marks`: whether the project marks large files, as git::marks_large says.
TarnelResult<void> check_large_files(git::Git& git, TarnelResult<bool> marks) {
  if (!TARNEL_TRY(std::move(marks))) return {};
  if (!TARNEL_TRY(git::lfs_installed(git)))
    return std::unexpected(git::git_lfs_missing_error(kLfsMissing));
  git.set_skip_large_files(true);
  return {};
}

struct RemoteAndMain {
  bool has_remote = false;
  std::optional<std::string> main;  // asked only when the project file names none
};

using RemoteHead = TarnelResult<std::optional<std::string>>;

RemoteHead remote_head(const git::Git& git, std::string_view remote) {
  return git.try_(
      {"symbolic-ref", "-q", "--short", "refs/remotes/" + std::string(remote) + "/HEAD"});
}

// Which of the names name a commit, all in one run; when that run fails,
// one run a name, which tells a name that names nothing from a git that
// cannot answer.
TarnelResult<std::vector<bool>> commits_named(const git::Git& git,
                                              const std::vector<std::string>& names) {
  std::vector<std::string> asked;
  for (const std::string& name : names) asked.push_back(name + "^{commit}");
  std::vector<bool> named;
  if (auto found = git::named_objects(git, asked)) {
    for (const auto& id : *found) named.push_back(id.has_value());
    return named;
  }
  for (const std::string& name : names) named.push_back(TARNEL_TRY(git.exists(name)));
  return named;
}

// The names main is looked for under when the remote's HEAD names none,
// in the order they are tried.
std::vector<std::string> main_candidates(std::string_view remote, bool has_remote) {
  std::vector<std::string> candidates;
  std::string remote_place = "refs/remotes/" + std::string(remote) + "/";
  for (const std::string& place :
       {has_remote ? remote_place : std::string(), std::string("refs/heads/")}) {
    if (place.empty()) continue;
    for (std::string_view name : {"main", "master"})
      candidates.push_back(place + std::string(name));
  }
  return candidates;
}

// Which of main_candidates name a commit, asked before it was known
// whether the remote exists: the answers for both places, remote first.
using AskedCandidates = TarnelResult<std::vector<bool>>;

// default_branch with the remote's HEAD as asked already (when there is a
// remote), and which candidates name a commit when that was asked too.
TarnelResult<std::string> default_branch_from(
    const git::Git& git, std::string_view remote, bool has_remote, RemoteHead asked_head,
    std::optional<AskedCandidates> asked_candidates = std::nullopt) {
  std::string prefix = std::string(remote) + "/";
  if (has_remote) {
    std::optional<std::string> head = TARNEL_TRY(std::move(asked_head));
    if (head && head->starts_with(prefix) && head->size() > prefix.size())
      return head->substr(prefix.size());
  }
  std::vector<std::string> candidates = main_candidates(remote, has_remote);
  std::vector<bool> named;
  if (asked_candidates) {
    named = TARNEL_TRY(std::move(*asked_candidates));
    // Asked for both places; without the remote only the local ones count.
    if (!has_remote)
      named.erase(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(named.size() / 2));
  } else {
    named = TARNEL_TRY(commits_named(git, candidates));
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (named[i]) return candidates[i].substr(candidates[i].rfind('/') + 1);
  }
  return TARNEL_TRY(git.try_some({"config", "init.defaultBranch"})).value_or("main");
}

// Whether the remote surely has no HEAD of its own here: git keeps a
// symbolic ref in a file of its own, never among the packed refs, so where
// that file is missing git need not be asked, and the look for main's usual
// names that would follow its answer can begin at once. Any other way of
// keeping refs says nothing.
bool surely_headless(const std::filesystem::path& refs_folder, std::string_view remote) {
  // A name git would refuse as a ref is left for git to refuse.
  if (refs_folder.empty() || remote.empty() || remote.starts_with('/') ||
      remote.find("..") != remote.npos) {
    return false;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(refs_folder / "refs" / "heads", error)) return false;
  if (std::filesystem::exists(refs_folder / "reftable", error) || error) return false;
  std::filesystem::path head = refs_folder / "refs" / "remotes" / std::string(remote) / "HEAD";
  struct stat info {};
  return ::lstat(head.c_str(), &info) != 0 && errno == ENOENT;
}

// The remote's HEAD is asked beside the list of remotes, which names the
// remote in nearly every game; where the remote surely has no HEAD, the
// look for main's usual names is, in its place.
TarnelResult<RemoteAndMain> asked_remote_and_main(const git::Git& git, const std::string& remote,
                                                  bool main_named, bool headless,
                                                  const RemoteSources& sources) {
  RemoteAndMain found;
  std::optional<process::Alongside<RemoteHead>> head;
  std::optional<process::Alongside<AskedCandidates>> candidates;
  if (!main_named && !headless) head.emplace([git, remote] { return remote_head(git, remote); });
  if (!main_named && headless) {
    candidates.emplace([git, remote] { return commits_named(git, main_candidates(remote, true)); });
  }
  found.has_remote = TARNEL_TRY(remote_exists(git, remote, sources));
  if (!main_named) {
    RemoteHead asked = found.has_remote && head ? head->take() : RemoteHead();
    std::optional<AskedCandidates> named;
    if (candidates) named = candidates->take();
    found.main = TARNEL_TRY(
        default_branch_from(git, remote, found.has_remote, std::move(asked), std::move(named)));
  }
  return found;
}

// As asked_remote_and_main, with main kept for the next opening while the
// refs it is read from stay as they are.
TarnelResult<RemoteAndMain> remote_and_main(const git::Git& git, const std::string& remote,
                                            bool main_named, bool headless,
                                            const RemoteSources& sources) {
  std::optional<bool> listed;
  if (!main_named && sources.listing) {
    listed =
        git::listed_remote(*sources.listing, remote, sources.git_folder, sources.common_git_folder);
  }
  std::optional<KeptMain> key;
  if (listed)
    key = KeptMain::of(git, sources.git_folder, sources.common_git_folder, remote, *listed,
                       *sources.listing);
  if (!key) return asked_remote_and_main(git, remote, main_named, headless, sources);
  if (std::optional<std::string> main = key->kept()) return RemoteAndMain{*listed, std::move(main)};
  RemoteAndMain found =
      TARNEL_TRY(asked_remote_and_main(git, remote, main_named, headless, sources));
  if (found.main && found.has_remote == *listed) key->keep(*found.main);
  return found;
}

}  // namespace

TarnelResult<std::string> default_branch(const git::Git& git, std::string_view remote,
                                         bool has_remote) {
  return default_branch_from(git, remote, has_remote,
                             has_remote ? remote_head(git, remote) : RemoteHead());
}

TarnelResult<Context> Context::open_hosted(const std::filesystem::path& top, ContextSetup setup) {
  ossel::Ossel handle = TARNEL_TRY(ossel::Ossel::open(top));
  Mode mode = setup.mode;
  Context context(git::Git(top, false), std::move(setup));
  context.folder = top;
  context.ossel = std::move(handle);
  context.config = TARNEL_TRY(project::load_config(context.folder));
  context.main = "main";
  context.project = project::describe_project(context.folder, context.config);
  if (mode == Mode::Agent) context.agent = "an agent";
  return context;
}

TarnelResult<Context> Context::open(ContextSetup setup) {
  std::filesystem::path folder = TARNEL_TRY(chosen_folder(setup));
  if (auto hosted = ossel::find(folder)) return open_hosted(*hosted, std::move(setup));
  if (auto joining = ossel::find_unfinished_join(folder))
    return std::unexpected(unfinished_join(*joining));
  // The window must not run git in a folder that has no repository, where
  // git would look above it into one that is not the game's.
  if (setup.mode == Mode::Window && !git_entry_at_or_above(folder))
    return std::unexpected(not_a_game(setup.mode));

  bool prompting = setup.mode == Mode::CommandLine && ::isatty(STDIN_FILENO) == 1;
  git::Git probe(folder, prompting);
  std::optional<KeptOpening> key = KeptOpening::of(probe, folder, places_args());
  std::optional<TarnelResult<Opening>> kept = kept_opening(key, folder, setup.mode);
  Opening opening =
      TARNEL_TRY(kept ? std::move(*kept) : ask_opening(probe, folder, setup.mode, key));
  Places places = std::move(opening.places);

  Mode mode = setup.mode;
  bool status_ahead = setup.status_ahead;
  Context context(git::Git(places.top, prompting), std::move(setup));
  context.folder = places.top;
  context.git_folder = places.git_folder;
  context.common_git_folder = places.refs_folder.empty() ? places.git_folder : places.refs_folder;
  context.git_paths = std::move(places.git_paths);
  // The remote, main and whether large files are marked are asked side by
  // side with pointing git at our own files, on a handle without those
  // settings, which none of these questions reads. Their errors still come
  // in the order the steps are taken. One listing of the settings answers
  // where the user's own files are and whether the remote is set up, and
  // the save's first reading of the settings.
  auto config = project::load_config(context.folder);
  std::string remote = config ? config->remote.value_or("origin") : "origin";
  bool main_named = config && config->main;
  bool headless = surely_headless(places.refs_folder, remote);
  std::optional<std::string> listing = std::move(opening.listing);
  std::filesystem::path index = context.git_folder / "index";
  process::Alongside<TarnelResult<bool>> marks([plain = context.git, listing, index] {
    return listing ? git::marks_large(plain, plain.folder(), *listing, index)
                   : git::marks_large(plain, plain.folder());
  });
  RemoteSources sources{listing, context.git_folder, context.common_git_folder};
  process::Alongside<TarnelResult<RemoteAndMain>> branches(
      [plain = context.git, remote, main_named, headless, sources = std::move(sources)] {
        return remote_and_main(plain, remote, main_named, headless, sources);
      });
  TARNEL_TRY(point_git_at_own_files(context.git, context.git_folder, listing));
  // The status needs every setting git runs with: where large files are
  // marked it waits for their settings, which only the top-level
  // attributes can tell this early.
  std::shared_ptr<Context::StatusAhead> ahead;
  if (status_ahead && !git::top_marks_large(context.folder)) {
    ahead = std::make_shared<Context::StatusAhead>([git = context.git, listing, index] {
      return listing ? git::status_in_parts(git, *listing, index) : git.status_entries();
    });
  }
  context.settings_listed = std::move(listing);
  context.config = TARNEL_TRY(std::move(config));
  context.remote = std::move(remote);
  RemoteAndMain found = TARNEL_TRY(branches.take());
  context.has_remote = found.has_remote;
  context.main = context.config.main ? *context.config.main : *found.main;
  context.main_ref = context.has_remote ? "refs/remotes/" + context.remote + "/" + context.main
                                        : "refs/heads/" + context.main;
  TARNEL_TRY(check_large_files(context.git, marks.take()));
  if (ahead && !context.git.skip_large_files()) context.status_ahead = std::move(ahead);
  context.project = project::describe_project(context.folder, context.config);
  if (mode == Mode::Agent) context.agent = "an agent";
  return context;
}

}  // namespace tarnel::context
