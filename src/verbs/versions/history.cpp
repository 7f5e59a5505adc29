#include "verbs/versions/history.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>

#include "git/listed_settings.h"
#include "git/object_names.h"
#include "process/alongside.h"
#include "process/worker_pool.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/versions/history.h"
#include "verbs/ossel/versions/names.h"
#include "verbs/versions/content.h"
#include "verbs/versions/game_path.h"
#include "verbs/versions/head_on_disk.h"
#include "verbs/versions/kept_main_list.h"
#include "verbs/versions/kept_refs_listing.h"
#include "verbs/versions/look_names.h"
#include "verbs/versions/teammates.h"
#include "verbs/work.h"

namespace tarnel::verbs::versions {
namespace {

constexpr std::string_view kLogFormat =
    "--format=%x01%H%x09%P%x09%an%x09%ct%x09%(trailers:key=Tarnel-Agent,valueonly,separator=%x2C)%x09%s";

// git writes an id of zeros for "no file".
std::string content_id(std::string_view id) {
  if (id.find_first_not_of('0') == std::string_view::npos) return {};
  return std::string(id);
}

// At most `count` fields split at tabs; the last keeps any tabs it holds.
std::vector<std::string_view> header_fields(std::string_view header, std::size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    std::size_t tab = header.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(header.substr(0, tab));
    header.remove_prefix(tab + 1);
  }
  fields.push_back(header);
  fields.resize(count);
  return fields;
}

std::optional<std::string_view> raw_line(std::string_view lines) {
  for (std::string_view line : text::split(lines, '\n')) {
    if (line.starts_with(':')) return line;
  }
  return std::nullopt;
}

std::vector<std::string_view> blank_separated(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= line.size(); ++at) {
    if (at == line.size() || line[at] == ' ' || line[at] == '\t') {
      pieces.push_back(line.substr(start, at - start));
      start = at + 1;
    }
  }
  return pieces;
}

std::optional<std::string> first_agent(std::string_view trailers) {
  for (std::string_view piece : text::split(trailers, ',')) {
    piece = text::trim(piece);
    if (!piece.empty()) return std::string(piece);
  }
  return std::nullopt;
}

std::optional<Change> read_change(std::string_view piece) {
  std::size_t line_end = piece.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  auto raw = raw_line(piece.substr(line_end + 1));
  if (!raw) return std::nullopt;
  std::vector<std::string_view> ids = blank_separated(*raw);
  ids.resize(std::max<std::size_t>(ids.size(), 4));
  Change change;
  change.before = content_id(ids[2]);
  change.after = content_id(ids[3]);
  if (change.before == change.after) return std::nullopt;  // its mode alone changed
  std::vector<std::string_view> fields = header_fields(piece.substr(0, line_end), 6);
  change.commit = std::string(fields[0]);
  change.merge = fields[1].find(' ') != std::string_view::npos;
  change.author = std::string(fields[2]);
  change.when = read_seconds(fields[3]);
  change.agent = first_agent(fields[4]);
  change.title = std::string(fields[5]);
  return change;
}

Version as_version(const Change& change, VersionKind kind) {
  Version version;
  version.commit = change.commit;
  version.short_id = short_id(change.commit);
  version.title = change.title;
  version.author = change.author;
  version.object = change.after;
  version.before = change.before;
  version.agent = change.agent;
  version.when = change.when;
  version.deleted = change.after.empty();
  version.kind = kind;
  return version;
}

// A merge on the work that only brought main's version of the file in is
// no version of the work's own.
void drop_merges_of_main(std::vector<Change>& work, const std::vector<Change>& main) {
  std::erase_if(work, [&](const Change& change) {
    return change.merge && std::ranges::any_of(main, [&](const Change& shipped) { return shipped.after == change.after; });
  });
}

TarnelResult<bool> is_unsaved(context::Context& context, std::string_view path) {
  std::vector<git::StatusEntry> entries = TARNEL_TRY(context.git.status_entries());
  return std::ranges::any_of(entries, [&](const git::StatusEntry& entry) { return entry.path == path; });
}

TarnelResult<Version> unsaved_version(context::Context& context, std::string_view path,
                                      const std::optional<std::string>& head_object) {
  Version version;
  version.author = TARNEL_TRY(context.git.try_some({"config", "user.name"})).value_or("you");
  version.before = head_object.value_or("");
  std::error_code error;
  std::filesystem::path file = context.folder / path;
  bool regular = std::filesystem::is_regular_file(file, error);
  version.when = regular ? modified_ns(file) / 1'000'000'000 : 0;
  version.deleted = !regular;
  version.in_folder = true;
  version.kind = VersionKind::Unsaved;
  return version;
}

void mark_in_folder(std::vector<Version>& versions, const std::string& head_object) {
  auto found = std::ranges::find_if(versions, [&](const Version& version) {
    return version.kind != VersionKind::Teammate && version.object == head_object;
  });
  if (found != versions.end()) found->in_folder = true;
}

void append(std::vector<Version>& versions, const std::vector<Change>& list, VersionKind kind) {
  for (const Change& change : list) versions.push_back(as_version(change, kind));
}

}  // namespace

git::RunOptions literal_paths() {
  git::RunOptions options;
  options.env = {{"GIT_LITERAL_PATHSPECS", "1"}};
  return options;
}

std::int64_t read_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::vector<Change> read_changes(std::string_view log) {
  std::vector<Change> list;
  for (std::string_view piece : text::split(log, '\x01')) {
    if (piece.empty()) continue;
    if (auto change = read_change(piece)) list.push_back(std::move(*change));
  }
  return list;
}

namespace {

git::Args log_args(const git::Args& revisions, std::string_view path) {
  git::Args args{"log", "--first-parent", "--no-abbrev", "--raw", "--no-renames", std::string(kLogFormat)};
  args.insert(args.end(), revisions.begin(), revisions.end());
  args.push_back("--");
  args.push_back(std::string(path));
  return args;
}

}  // namespace

TarnelResult<std::vector<Change>> changes(context::Context& context, const git::Args& revisions,
                                          std::string_view path) {
  std::string log = TARNEL_TRY(context.git.out_with(log_args(revisions, path), literal_paths()));
  return read_changes(log);
}

TarnelResult<std::optional<std::string>> object_at(context::Context& context, std::string_view revision,
                                                   std::string_view path) {
  return context.git.try_some({"rev-parse", "-q", "--verify", std::string(revision) + ":" + std::string(path)});
}

TarnelResult<std::string> known_commit(context::Context& context, std::string_view version) {
  std::optional<std::string> resolved;
  if (context.ossel) {
    auto id = TARNEL_TRY(ossel::versions::commit_named(*context.ossel, version));
    if (id) resolved = id->to_hex();
  } else {
    resolved = TARNEL_TRY(context.git.try_some({"rev-parse", "-q", "--verify", std::string(version) + "^{commit}"}));
  }
  if (!resolved) {
    return std::unexpected(TarnelError("Tarnel does not know that version.")
                               .hint("It may be older than what this computer has downloaded."));
  }
  return *resolved;
}

TarnelResult<void> refuse_unknown_version(context::Context& context, std::string_view version) {
  if (version.empty() || (context.ossel && version.starts_with(':'))) return {};
  // While git sorts out a clash, ":1", ":2" and ":3" are the base, mine and
  // theirs of a file in its index: a side of the clash dialog, no commit.
  if (version == ":1" || version == ":2" || version == ":3") return {};
  TARNEL_TRY(known_commit(context, version));
  return {};
}

TarnelResult<std::string> as_listed(context::Context& context, std::string_view path, std::string_view version) {
  constexpr std::size_t kShortestPrefix = 4;
  const bool hex_prefix = version.size() >= kShortestPrefix && version.size() < 64 &&
                          version.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  // Main's name means the team's main: the local branch of that name is
  // never moved by the system and lags behind what was shipped.
  if (!context.ossel && version == context.main) return context.main_ref;
  if (!context.ossel || !hex_prefix) return std::string(version);
  if (TARNEL_TRY(ossel::versions::commit_named(*context.ossel, version))) return std::string(version);
  std::string prefix(version);
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const History listed = TARNEL_TRY(history(context, path));
  std::optional<std::string> found;
  for (const Version& row : listed.versions) {
    if (row.commit.empty() || !row.commit.starts_with(prefix) || row.commit == found) continue;
    if (found) return std::string(version);
    found = row.commit;
  }
  return found.value_or(std::string(version));
}

namespace {

// The names every look asks, what main names and what the file is in HEAD
// and on main, are asked as the cat-file begins, so that its start and its
// first reading of refs and trees go on beside the other runs; the
// branches' files are asked once the branches are known.
std::vector<std::string> first_names(const context::Context& context, const std::string& path) {
  return {context.main_ref + "^{commit}", "HEAD:" + path, context.main_ref + ":" + path};
}

struct NamesAhead {
  LookNames names;
  std::vector<std::optional<std::string>> first;  // of first_names
};

TarnelResult<NamesAhead> names_ahead(const context::Context& context, const std::string& path,
                                     const std::optional<std::string>& settings) {
  LookNames names = TARNEL_TRY(LookNames::start(context, path, settings));
  std::vector<std::optional<std::string>> first = TARNEL_TRY(names.ask(first_names(context, path)));
  return NamesAhead{std::move(names), std::move(first)};
}

// The walk of the teammates' works is made before the remote's refs are
// listed, on the worker that then lists them, so that it can tell whether
// they moved while they were listed and walked.
struct WalkAndRefs {
  EveryBranchWalk walk;
  TarnelResult<std::vector<std::string>> refs;
};

// Main's log as it ran, and what stood on disk before and after it.
struct MainRun {
  TarnelResult<std::string> log;
  KeptMainList::Watch before;
  KeptMainList::Watch after;
};

git::Args main_log_args(const context::Context& context, std::string_view path) {
  return log_args({"-n", std::to_string(kShippedListed), context.main_ref}, path);
}

MainRun run_main_log(context::Context& context, const std::string& path, const KeptMainList& kept) {
  MainRun run{std::string(), kept.watch(), {}};
  run.log = context.git.out_with(main_log_args(context, path), literal_paths());
  run.after = kept.watch();
  return run;
}

using BranchAnswer = TarnelResult<std::optional<std::string>>;

// The branch HEAD names: from git's files when they tell it plainly
// (head_on_disk.h), else asked of git beside the other questions.
class BranchAhead {
 public:
  explicit BranchAhead(context::Context& context)
      : read_(branch_on_disk(context.git_folder, context.common_git_folder)) {
    if (!read_) asked_.emplace([&context] { return current_branch(context.git); });
  }
  BranchAnswer take() { return read_ ? BranchAnswer(std::move(*read_)) : asked_->take(); }

 private:
  std::optional<std::optional<std::string>> read_;
  std::optional<process::Alongside<BranchAnswer>> asked_;
};

// Every question of the history that needs no other answer first, begun at
// once so that each git works while the others start: main's list (kept
// only when main turns out to exist, and not begun while a log kept for
// main's commit may answer, kept_main_list.h), the walk of the teammates'
// works when it can begin at once (work_walk.h), the git that tells what
// names name, the remote's branches, the branch, git's settings (whose
// agent settings go unread when no teammate's work changes the file, and
// which are not asked again when the game's opening listed them) and the
// folder's status. Otherwise the walk waits until some work whose file differs from
// main's needs it. Answers are taken in the order the history would have
// asked them one by one, so that a failure is the one it would have met
// first.
struct Ahead {
  std::shared_ptr<const KeptMainList> kept_main;
  // Not begun when a log kept for main's commit on disk may answer.
  std::optional<process::Alongside<MainRun>> main_list;
  std::optional<process::Alongside<TarnelResult<SettingsRead>>> settings;
  std::optional<SettingsRead> settings_listed;  // when the opening listed them
  std::optional<TeammatesAhead> teammates;      // once the remote's refs are taken
  process::Alongside<TarnelResult<NamesAhead>> names;
  std::optional<process::Alongside<WalkAndRefs>> remote;
  BranchAhead branch;
  process::Alongside<TarnelResult<bool>> unsaved;
  std::optional<LookNames> names_started;  // once taken
};

// Each from a thread of its own, so that no start waits for another. The
// folder's status first: where the rest is read from what was kept, it is
// the one git a look waits for. Then those that the teammates' versions
// wait for in turn: the branch, the names and the remote's refs. Main's
// list, the longest run but not the longest wait, begins after them.
Ahead ask_ahead(context::Context& context, const std::string& path) {
  process::Alongside<TarnelResult<bool>> unsaved([&context, path] { return is_unsaved(context, path); });
  BranchAhead branch(context);
  // Nothing of a look writes settings, so those listed as the game was
  // opened are what git would list now.
  std::optional<std::string> listing;
  if (context.settings_listed) listing = git::listing_on(context.git, *context.settings_listed);
  process::Alongside<TarnelResult<NamesAhead>> names(
      [&context, path, listing] { return names_ahead(context, path, listing); });
  std::optional<process::Alongside<WalkAndRefs>> remote;
  std::optional<process::Alongside<TarnelResult<SettingsRead>>> settings;
  std::optional<SettingsRead> settings_listed;
  if (context.has_remote) {
    remote.emplace([&context, path, listing] {
      EveryBranchWalk walk(context, path);
      return WalkAndRefs{std::move(walk), listed_remote_refs(context, listing)};
    });
    if (listing) {
      settings_listed = settings_of_listing(std::move(*listing));
    } else {
      settings.emplace([&context] { return read_settings(context.git); });
    }
  }
  auto kept_main = std::make_shared<const KeptMainList>(context, main_log_args(context, path), literal_paths());
  std::optional<process::Alongside<MainRun>> main_list;
  if (!kept_main->found_ahead()) {
    main_list.emplace([&context, path, kept_main] { return run_main_log(context, path, *kept_main); });
  }
  return Ahead{
      std::move(kept_main), std::move(main_list), std::move(settings), std::move(settings_listed),
      std::nullopt,         std::move(names),     std::move(remote),   std::move(branch),
      std::move(unsaved),   std::nullopt,
  };
}

// What the look asked is kept first; git's cat-file ends once its input
// closes, and the wait for that is left to a worker, so that the look does
// not wait on a git whose answers it has.
void let_go(LookNames names) {
  std::function<void()> rest = names.finish();
  if (!process::run_on_worker(rest)) rest();
}

// What the history reads of refs and objects before its logs: the
// teammates' branches, then main, the file in HEAD, on main and on each
// branch.
struct Known {
  bool main_exists = false;
  std::optional<std::string> main_commit;
  std::string replacements;  // replacement_lines of the remote's refs
  std::optional<std::string> head_object;
  std::vector<RemoteBranch> branches;
  FileObjects objects;
};

TarnelResult<Known> known_objects(context::Context& context, const std::string& path,
                                  const std::optional<std::string>& branch, Ahead& ahead) {
  Known known;
  if (ahead.remote) {
    WalkAndRefs listed = ahead.remote->take();
    ahead.teammates.emplace(std::move(listed.walk), std::move(ahead.settings), std::string());
    if (ahead.settings_listed) ahead.teammates->settings_taken.emplace(std::move(*ahead.settings_listed));
    std::vector<std::string> refs = TARNEL_TRY(std::move(listed.refs));
    known.branches = teammates_branches(remote_branches_in(context, refs), branch);
    for (const std::string& line : refs) ahead.teammates->refs += line + "\n";
    known.replacements = replacement_lines(refs);
  }
  std::vector<std::string> names;
  for (const RemoteBranch& remote : known.branches) names.push_back(remote.ref + ":" + path);
  NamesAhead started = TARNEL_TRY(ahead.names.take());
  ahead.names_started.emplace(std::move(started.names));
  known.objects.theirs = TARNEL_TRY(ahead.names_started->ask(names));
  known.main_exists = started.first[0].has_value();
  known.main_commit = started.first[0];
  known.head_object = std::move(started.first[1]);
  // The batch calls a submodule's commit missing where rev-parse names it.
  if (!known.head_object) known.head_object = TARNEL_TRY(object_at(context, "HEAD", path));
  known.objects.main = std::move(started.first[2]);
  return known;
}

// What the kept log of main is checked against: git's own answers of this
// look. Nothing when one of them is missing.
std::optional<MainListSeen> main_seen(const Known& known, Ahead& ahead) {
  if (!known.main_commit || !ahead.teammates) return std::nullopt;
  const TarnelResult<SettingsRead>& settings = ahead.teammates->settings_read();
  if (!settings || !settings->listing) return std::nullopt;
  return MainListSeen{*known.main_commit, known.replacements, *settings->listing};
}

// Main's versions: from the log kept for main's commit when git's answers
// agree with its key, else from the log run (now, when it was not begun),
// which is then kept.
TarnelResult<std::vector<Change>> main_changes(context::Context& context, const std::string& path, const Known& known,
                                               Ahead& ahead) {
  std::optional<MainListSeen> seen = main_seen(known, ahead);
  if (!ahead.main_list) {
    if (seen) {
      if (std::optional<std::string> log = ahead.kept_main->found(*seen)) return read_changes(*log);
    }
    ahead.main_list.emplace([&context, &path, kept = ahead.kept_main] { return run_main_log(context, path, *kept); });
  }
  MainRun run = ahead.main_list->take();
  std::string log = TARNEL_TRY(std::move(run.log));
  if (seen) ahead.kept_main->keep(*seen, run.before, run.after, log);
  return read_changes(log);
}

}  // namespace

TarnelResult<History> history(context::Context& context, std::string_view asked) {
  if (context.ossel) return ossel::versions::history(context, asked);
  std::string path = TARNEL_TRY(game_path(asked));
  Ahead ahead = ask_ahead(context, path);
  std::optional<std::string> branch = TARNEL_TRY(ahead.branch.take());
  bool on_main = !branch || *branch == context.main;
  Known known = TARNEL_TRY(known_objects(context, path, branch, ahead));
  bool main_exists = known.main_exists;

  // The work's own saves may be many: their log runs while the teammates'
  // works are read, and its answer is taken where it would have been asked.
  std::optional<process::Alongside<TarnelResult<std::vector<Change>>>> work_run;
  if (!on_main) {
    std::string revision = main_exists ? context.main_ref + "..HEAD" : "HEAD";
    work_run.emplace([&context, &path, revision] { return changes(context, {revision}, path); });
  }
  TarnelResult<std::vector<Version>> theirs = std::vector<Version>{};
  if (context.has_remote && main_exists) {
    theirs = teammates_versions(context, path, known.branches, known.objects, *ahead.names_started, *ahead.teammates);
  }
  let_go(std::move(*ahead.names_started));
  ahead.names_started.reset();

  std::vector<Change> main_list;
  if (main_exists) main_list = TARNEL_TRY(main_changes(context, path, known, ahead));
  std::vector<Change> work_list;
  if (work_run) {
    work_list = TARNEL_TRY(work_run->take());
    drop_merges_of_main(work_list, main_list);
  }
  const std::optional<std::string>& head_object = known.head_object;
  bool unsaved = TARNEL_TRY(ahead.unsaved.take());

  History history{std::string(asked), {}};
  if (unsaved) {
    Version here = TARNEL_TRY(unsaved_version(context, path, head_object));
    history.versions.push_back(std::move(here));
  }
  append(history.versions, work_list, VersionKind::Saved);
  std::vector<Version> their_versions = TARNEL_TRY(std::move(theirs));
  history.versions.insert(history.versions.end(), their_versions.begin(), their_versions.end());
  append(history.versions, main_list, VersionKind::Shipped);
  if (head_object && !unsaved) mark_in_folder(history.versions, *head_object);
  return history;
}

}  // namespace tarnel::verbs::versions
