#include "verbs/versions/work_walk.h"

#include <utility>

#include "git/begun.h"
#include "git/object_id.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/versions/history.h"
#include "verbs/versions/walk_cache.h"
#include "verbs/work.h"

namespace tarnel::verbs::versions {
namespace {

// NUL never occurs in ids, names or trailer values, so it parts the fields;
// --sparse with --full-history lists every commit walked, with its real
// parents, while --raw names only changes at the path.
constexpr std::string_view kWalkFormat =
    "--format=%x01%H%x00%P%x00%an%x00%ct%x00%(trailers:key=Tarnel-Agent,valueonly,separator=%x2C)%x00";
constexpr std::size_t kHeaderFields = 5;

bool has_raw_line(std::string_view rest) {
  for (std::string_view line : text::split(rest, '\n')) {
    if (line.starts_with(':')) return true;
  }
  return false;
}

// Nothing unless every piece of the field is an id.
std::optional<std::vector<std::string>> parents_of(std::string_view field) {
  std::vector<std::string> parents;
  for (std::string_view id : text::split(field, ' ')) {
    if (id.empty()) continue;
    if (!git::is_object_id(id)) return std::nullopt;
    parents.emplace_back(id);
  }
  return parents;
}

// The walk of every branch of the remote.
git::Args every_branch_walk(const context::Context& context, std::string_view path) {
  return {"log",
          "--full-history",
          "--sparse",
          "--no-renames",
          "--raw",
          std::string(kWalkFormat),
          "^" + context.main_ref,
          "--remotes=" + context.remote,
          "--",
          std::string(path)};
}

}  // namespace

TarnelResult<WorkWalk> WorkWalk::walk(context::Context& context, const std::string& main_ref,
                                      const std::vector<std::string>& tips, std::string_view path) {
  if (tips.empty()) return WorkWalk{};
  git::RunOptions options = literal_paths();
  // The revisions go in on standard input, so that many works never make
  // the command line too long.
  options.input = "^" + main_ref + "\n";
  for (const std::string& tip : tips) *options.input += tip + "\n";
  git::Args args{"log",          "--stdin", "--full-history", "--sparse", "--no-renames", "--raw",
                 std::string(kWalkFormat), "--", std::string(path)};
  return read(TARNEL_TRY(context.git.out_with(args, options)));
}

EveryBranchWalk::EveryBranchWalk(context::Context& context, std::string_view path)
    : context_(&context), path_(path), args_(every_branch_walk(context, path)), options_(literal_paths()) {
  patterned_ = context.remote.find_first_of("*?[\\") != std::string::npos;
  if (patterned_) return;
  run_ = run_key(context, args_, options_);
  if (!run_) return;
  refs_before_ = refs_on_disk(context);
  refs_seen_ = refs_seen(kept_walks_folder(context), *run_);
  if (refs_before_ && refs_seen_ && *refs_seen_ != *refs_before_) {
    begun_.emplace([&context, args = args_, options = options_] { return git::begin(context.git, args, options); });
  }
}

TarnelResult<WorkWalk> EveryBranchWalk::read(const std::vector<std::string>& tips, std::string_view refs,
                                             const SettingsListing& settings) {
  context::Context& context = *context_;
  if (tips.empty()) {
    // Dropped unread, the walk begun ends; and with no work to walk for,
    // the next look has nothing to begin at once.
    begun_.reset();
    if (refs_seen_) forget_refs_seen(kept_walks_folder(context), *run_);
    return WorkWalk{};
  }
  if (patterned_) return alone(tips);
  if (begun_) {
    TarnelResult<process::Begun> begun = begun_->take();
    begun_.reset();
    if (!begun) return alone(tips);
    auto captured = begun->finish();
    if (!captured) return alone(tips);
    auto log = git::out_from(context.git, args_, std::move(*captured));
    if (!log) return alone(tips);
    return walked(std::move(*log), std::nullopt, refs, settings);
  }
  std::optional<WalkKey> key;
  // With no walk of this file kept since the refs last moved, none can be
  // found under the key, which need not be waited for.
  const bool may_be_kept = run_ && !(refs_before_ && !refs_seen_);
  if (may_be_kept) {
    if (std::optional<std::string> listing = settings()) key = walk_key(*run_, refs, *listing);
    if (key) {
      if (std::optional<std::string> kept = kept_walk(kept_walks_folder(context), *key)) return WorkWalk::read(*kept);
    }
  }
  auto log = context.git.out_with(args_, options_);
  if (!log) return alone(tips);
  return walked(std::move(*log), std::move(key), refs, settings);
}

TarnelResult<WorkWalk> EveryBranchWalk::walked(std::string log, std::optional<WalkKey> key, std::string_view refs,
                                               const SettingsListing& settings) {
  WorkWalk walk = WorkWalk::read(log);
  if (!run_ || !refs_before_) return walk;
  if (!key) {
    std::optional<std::string> listing = settings();
    if (!listing) return walk;
    key = walk_key(*run_, refs, *listing);
  }
  keeping_.emplace([context = context_, folder = kept_walks_folder(*context_), run = *run_, key = std::move(*key),
                    before = *refs_before_, log = std::move(log)] {
    // The refs the walk saw are those listed only if nothing moved them
    // from before the listing until the walk ended.
    if (refs_on_disk(*context) != before) return false;
    keep_walk(folder, key, log);
    keep_refs_seen(folder, run, before);
    return true;
  });
  return walk;
}

TarnelResult<WorkWalk> EveryBranchWalk::alone(const std::vector<std::string>& tips) const {
  return WorkWalk::walk(*context_, context_->main_ref, tips, path_);
}

WorkWalk WorkWalk::read(std::string_view log) {
  WorkWalk walk;
  for (std::string_view piece : text::split(log, '\x01')) {
    if (piece.empty()) continue;
    std::vector<std::string_view> fields = text::split(piece, '\0');
    auto parents = fields.size() > kHeaderFields ? parents_of(fields[1]) : std::nullopt;
    // A teammate's name or trailer holding the walk's own separators
    // breaks the pieces apart; then no answer of the walk can be trusted.
    if (!parents || !git::is_object_id(fields[0])) {
      walk.unreadable_ = true;
      continue;
    }
    WalkedCommit commit;
    commit.parents = std::move(*parents);
    commit.author = std::string(fields[2]);
    commit.time = std::string(fields[3]);
    commit.trailers = std::string(fields[4]);
    commit.touches = has_raw_line(fields[kHeaderFields]);
    walk.commits_.insert_or_assign(std::string(fields[0]), std::move(commit));
  }
  return walk;
}

Fork WorkWalk::fork_of(const std::string& tip) const {
  if (unreadable_) return AskGit{};
  auto at = commits_.find(tip);
  if (at == commits_.end()) return InMain{};
  StraightWork work;
  const WalkedCommit* touched = nullptr;
  // Each step leaves a commit of the walk behind, so the line ends within
  // as many steps as the walk has commits.
  for (std::size_t step = 0; step <= commits_.size(); ++step) {
    const WalkedCommit& commit = at->second;
    if (commit.parents.size() != 1) return AskGit{};
    work.line.push_back(&commit);
    if (!touched && commit.touches) touched = &commit;
    auto parent = commits_.find(commit.parents.front());
    if (parent == commits_.end()) {
      work.base = commit.parents.front();
      const WalkedCommit& latest = touched ? *touched : *work.line.front();
      work.author = latest.author;
      work.time = latest.time;
      return work;
    }
    at = parent;
  }
  return AskGit{};
}

std::string agent_along(const StraightWork& work) {
  for (const WalkedCommit* commit : work.line) {
    std::string agent = first_agent_value(commit->trailers);
    if (!agent.empty()) return agent;
  }
  return {};
}

}  // namespace tarnel::verbs::versions
