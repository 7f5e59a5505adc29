#include "verbs/revert.h"

#include <algorithm>
#include <array>
#include <map>

#include "context/shell_words.h"
#include "git/config_entries.h"
#include "git/index_file.h"
#include "git/status_in_parts.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "temp/temp.h"
#include "text/text.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

constexpr int kAttempts = 3;

Ship ship_of(const std::string& line) {
  std::vector<std::string_view> fields = text::split(line, '\t');
  fields.resize(std::max<std::size_t>(fields.size(), 7));
  Ship ship;
  ship.id = std::string(fields[0]);
  ship.short_id = ship.id.substr(0, 7);
  ship.author = std::string(fields[1]);
  ship.email = std::string(fields[2]);
  ship.time = seconds_in(fields[3]);
  for (std::string_view parent : text::split(fields[4], ' ')) {
    if (!parent.empty()) ship.parents.emplace_back(parent);
  }
  std::string_view agent = text::split(fields[5], ',').front();
  if (!agent.empty()) ship.agent = std::string(agent);
  // The subject is everything after the sixth tab: it may hold tabs of its own.
  std::size_t from = 0;
  for (int i = 0; i < 6 && from != std::string::npos; ++i) {
    std::size_t tab = line.find('\t', from);
    from = tab == std::string::npos ? tab : tab + 1;
  }
  ship.subject = from == std::string::npos ? std::string() : line.substr(from);
  return ship;
}

using ShipFiles = std::map<std::string, std::vector<std::string>>;

// The files of each ship that the log `args` shows with "--name-only -z
// --format=%x01%H", by commit id; nothing when git cannot say.
std::optional<ShipFiles> listed_files(const git::Git& git, const git::Args& args) {
  auto raw = git.raw(args);
  if (!raw || raw->timed_out || raw->exit_code != 0) return std::nullopt;
  ShipFiles files;
  // Each record: the commit id, a NUL and a line feed, then the names, each
  // ended by a NUL.
  for (std::string_view record : text::split(raw->stdout_bytes, '\x01')) {
    if (record.empty()) continue;
    std::size_t id_end = std::min(record.find('\0'), record.find('\n'));
    std::vector<std::string>& names = files[std::string(record.substr(0, id_end))];
    if (id_end == std::string_view::npos) continue;
    // The first ship may name every file of the game: the names are taken
    // straight from the output, into room made for them all at once.
    std::string_view rest = record.substr(id_end);
    names.reserve(names.size() + static_cast<std::size_t>(std::ranges::count(rest, '\0')) + 1);
    while (true) {
      std::size_t end = rest.find('\0');
      std::string_view name = rest.substr(0, end);
      while (name.starts_with('\n')) name.remove_prefix(1);
      if (!name.empty()) names.emplace_back(name);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return files;
}

// The files each of `count` ships from `tip` changed, by commit id;
// nothing when git cannot say.
std::optional<ShipFiles> ship_files_from(const git::Git& git, const std::string& tip,
                                         std::size_t count) {
  return listed_files(git, {"log", "--first-parent", "-n", std::to_string(count), "--name-only",
                            "--no-renames", "-z", "--format=%x01%H", tip});
}

// The same listing in parts side by side, once the ships are known: one git
// for the folders of each part and one for everything else, which is what
// makes a first ship that names every file of a large game quick to list.
// Each shows the ships' changes against their first parent, as the line of
// ships does. A part names a ship only where it changed files there, so
// every ship has its record here, and its names are put back in the order
// git lists a change of trees, that of their bytes. Nothing when git could
// not list the ships or one of the parts.
std::optional<ShipFiles> ship_files_in_parts(const git::Git& git, const std::string& tip,
                                             std::size_t count,
                                             const std::vector<std::vector<std::string>>& parts) {
  constexpr std::string_view kLiteral = ":(literal)";
  std::vector<std::string> elsewhere;
  for (const std::vector<std::string>& part : parts) {
    for (const std::string& pathspec : part) {
      if (!pathspec.starts_with(kLiteral)) return std::nullopt;
      elsewhere.push_back(":(exclude,literal)" + pathspec.substr(kLiteral.size()));
    }
  }
  auto ids = git.lines({"log", "--first-parent", "-n", std::to_string(count), "--format=%H", tip});
  if (!ids) return std::nullopt;
  ShipFiles files;
  if (ids->empty()) return files;
  git::Args shown = {
      "log", "--no-walk=unsorted", "--diff-merges=first-parent", "--name-only", "--no-renames",
      "-z",  "--format=%x01%H"};
  shown.insert(shown.end(), ids->begin(), ids->end());
  shown.push_back("--");
  std::vector<process::Alongside<std::optional<ShipFiles>>> listed;
  for (const std::vector<std::string>& pathspecs : parts) {
    git::Args args = shown;
    args.insert(args.end(), pathspecs.begin(), pathspecs.end());
    listed.emplace_back([git, args = std::move(args)] { return listed_files(git, args); });
  }
  shown.insert(shown.end(), elsewhere.begin(), elsewhere.end());
  listed.emplace_back([git, args = std::move(shown)] { return listed_files(git, args); });
  for (const std::string& id : *ids) files[id];
  for (process::Alongside<std::optional<ShipFiles>>& part : listed) {
    std::optional<ShipFiles> found = part.take();
    if (!found) return std::nullopt;
    for (auto& [id, names] : *found) {
      auto ship = files.find(id);
      if (ship == files.end()) continue;
      ship->second.insert(ship->second.end(), std::make_move_iterator(names.begin()),
                          std::make_move_iterator(names.end()));
    }
  }
  for (auto& [id, names] : files) std::ranges::sort(names);
  return files;
}

// The files each ship changed, by commit id; empty when git cannot say.
ShipFiles ship_files(context::Context& context, std::size_t count) {
  return ship_files_from(context.git, context.main_ref, count).value_or(ShipFiles());
}

// The files listed ahead when main still names the commit they were listed
// from, else as listed now.
ShipFiles ship_files(context::Context& context, std::size_t count, const BegunShipFiles& begun) {
  if (begun) {
    ShipFilesAhead ahead = begun->take();
    auto now =
        context.git.try_some({"rev-parse", "-q", "--verify", context.main_ref + "^{commit}"});
    if (ahead.main && now && *now == ahead.main) return std::move(ahead.files);
  }
  return ship_files(context, count);
}

// The worktree of one attempt; removed with its folder when dropped.
class Worktree {
 public:
  Worktree(const git::Git& main, temp::TempDir folder)
      : main_(main), folder_(std::move(folder)), handle_(main.at(folder_.path() / "tree")) {}
  Worktree(const Worktree&) = delete;
  Worktree& operator=(const Worktree&) = delete;
  ~Worktree() {
    (void)main_.run({"worktree", "remove", "--force", handle_.folder().string()});
    (void)main_.run({"worktree", "prune"});
  }
  const git::Git& git() const { return handle_; }

 private:
  const git::Git& main_;
  temp::TempDir folder_;
  git::Git handle_;
};

struct Attempt {
  std::optional<Reverted> done;
  std::string complaint;  // of a refused push
};

TarnelResult<void> revert_in(context::Context& context, const git::Git& tree, const Ship& ship) {
  git::Args args = {"revert", "--no-commit"};
  if (ship.parents.size() >= 2) args.insert(args.end(), {"-m", "1"});
  args.push_back(ship.id);
  git::Output reverted = TARNEL_TRY(tree.run(args));
  if (!reverted.ok) {
    std::vector<std::string> clashing = TARNEL_TRY(tree.unmerged()).files();
    TarnelError error =
        TarnelError("\"" + ship.subject + "\" cannot be taken back automatically: newer work has built on top of it.")
            .kind(ErrorKind::CannotTakeBack)
            .hint(clashing.empty() ? "" : "Files that newer work has since changed: " +
                                              text::file_list(clashing, kNamedFiles))
            .hint("Fix it going forward instead: " +
                  context.cmd("start", context::quoted_word("fix " + ship.subject), "name: \"fix " + ship.subject + "\"") +
                  ", repair or remove it, and ship that.");
    if (clashing.empty()) error = std::move(error).details(text::trim(reverted.stderr_text));
    return std::unexpected(std::move(error));
  }
  if (TARNEL_TRY(tree.run({"diff", "--cached", "--quiet"})).ok) {
    return std::unexpected(
        TarnelError("There is nothing left of \"" + ship.subject + "\" to take back. It has already been undone."));
  }
  return {};
}

TarnelResult<Attempt> attempt(context::Context& context, const Ship& ship, bool is_take_back,
                              const SetAsideStep& set_aside, const std::string& base) {
  auto folder = temp::TempDir::create("tarnel-undo-");
  if (!folder) return std::unexpected(TarnelError::from(folder.error()));
  std::filesystem::path path = folder->path() / "tree";
  TARNEL_TRY(context.git.out_with({"worktree", "add", "--quiet", "--detach", path.string(), base}));
  Worktree worktree(context.git, std::move(*folder));
  TARNEL_TRY(revert_in(context, worktree.git(), ship));
  std::string message = undo_subject(ship.subject) + "\n\nTakes back " + ship.short_id + " (\"" + ship.subject +
                        "\") by " + ship.author + ".\n\nTarnel-Undo: " + ship.id;
  TARNEL_TRY(worktree.git().out_with({"commit", "--quiet", "-m", message}));
  Reverted reverted{TARNEL_TRY(worktree.git().sha("HEAD")), std::nullopt};
  if (!is_take_back && set_aside) reverted.set_aside = TARNEL_TRY(set_aside(worktree.git()));
  // Past here main moves for everyone; until then all of it is in the
  // worktree that goes when this returns.
  TARNEL_TRY(context.stop_if_cancelled());
  git::Output pushed = TARNEL_TRY(
      context.git.run_net({"push", "--quiet", context.remote, reverted.commit + ":refs/heads/" + context.main}));
  if (!pushed.ok) return Attempt{std::nullopt, pushed.complaint()};
  auto main_now = TARNEL_TRY(context.git.try_({"rev-parse", "--verify", "-q", context.main_ref}));
  if (main_now == base) TARNEL_TRY(context.git.out_with({"update-ref", context.main_ref, reverted.commit}));
  if (reverted.set_aside && reverted.set_aside->commit) {
    SetAside& aside = *reverted.set_aside;
    git::Output kept = TARNEL_TRY(
        context.git.run_net({"push", "--quiet", context.remote, *aside.commit + ":refs/heads/" + aside.branch}));
    if (!kept.ok) {
      aside.commit.reset();
      aside.failed = true;
    }
  }
  return Attempt{std::move(reverted), {}};
}

}  // namespace

TarnelResult<std::vector<Ship>> recent_ships(context::Context& context, std::size_t count) {
  return recent_ships(context, count, nullptr);
}

BegunShipFiles begin_ship_files(const context::Context& context, std::size_t count) {
  // Settings under which a log of part of the paths says more or other than
  // that part of the whole log: an order of names other than their bytes',
  // in which the parts are put together, a single path followed through
  // renames, or signatures checked.
  constexpr std::array<std::string_view, 3> kWholeOnly = {"diff.orderfile", "log.follow",
                                                          "log.showsignature"};
  bool in_parts =
      context.settings_listed && git::pathspecs_as_written() &&
      std::ranges::none_of(git::read_config_entries(*context.settings_listed),
                           [&](const git::ConfigEntry& entry) {
                             return std::ranges::find(kWholeOnly, entry.key) != kWholeOnly.end();
                           });
  return std::make_shared<process::Alongside<ShipFilesAhead>>(
      [git = context.git.at(context.folder), main_ref = context.main_ref, count, in_parts] {
        ShipFilesAhead ahead;
        auto main = git.try_some({"rev-parse", "-q", "--verify", main_ref + "^{commit}"});
        if (!main || !*main) return ahead;
        std::vector<std::vector<std::string>> parts;
        if (in_parts) parts = git::untracked_parts(git.folder());
        std::optional<ShipFiles> files = parts.empty()
                                             ? ship_files_from(git, **main, count)
                                             : ship_files_in_parts(git, **main, count, parts);
        if (!files) return ahead;
        ahead.main = std::move(**main);
        ahead.files = std::move(*files);
        return ahead;
      });
}

TarnelResult<std::vector<Ship>> recent_ships(context::Context& context, std::size_t count,
                                             BegunShipFiles begun) {
  std::vector<Ship> ships;
  if (!TARNEL_TRY(context.git.exists(context.main_ref))) return ships;
  // Listing a ship's files is the long part (the first ship names every
  // file of the game), so it is read beside the ships themselves.
  process::Alongside<ShipFiles> listed(
      [&context, count, begun = std::move(begun)] { return ship_files(context, count, begun); });
  std::vector<std::string> lines = TARNEL_TRY(context.git.lines(
      {"log", "--first-parent", "-n", std::to_string(count),
       "--format=%H%x09%an%x09%ae%x09%ct%x09%P%x09%(trailers:key=Tarnel-Agent,valueonly,separator=%x2C)%x09%s",
       context.main_ref}));
  ShipFiles files = listed.take();
  for (const std::string& line : lines) {
    Ship ship = ship_of(line);
    ship.number = ships.size() + 1;
    // Each commit of the line comes once, so its files can move.
    if (auto found = files.find(ship.id); found != files.end())
      ship.files = std::move(found->second);
    ships.push_back(std::move(ship));
  }
  return ships;
}

std::string undo_subject(std::string_view subject) {
  if (subject.starts_with("Undo: ")) return "Redo: " + std::string(subject.substr(6));
  if (subject.starts_with("Redo: ")) return "Undo: " + std::string(subject.substr(6));
  return "Undo: " + std::string(subject);
}

TarnelResult<Reverted> revert_ship(context::Context& context, const Ship& ship, bool is_take_back,
                                   const SetAsideStep& set_aside) {
  for (int round = 1;; ++round) {
    std::string base = TARNEL_TRY(context.git.sha(context.main_ref));
    Attempt tried = TARNEL_TRY(attempt(context, ship, is_take_back, set_aside, base));
    if (tried.done) return std::move(*tried.done);
    bool reached = TARNEL_TRY(fetch_remote(context));
    bool moved = reached && TARNEL_TRY(context.git.sha(context.main_ref)) != base;
    if (!moved || round == kAttempts) {
      return std::unexpected(TarnelError("Could not update " + context.main + " on GitHub. Nothing was changed.")
                                 .details(tried.complaint));
    }
  }
}

}  // namespace tarnel::verbs
