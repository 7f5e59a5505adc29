#pragma once
// Every teammate's unshipped commits read in one "git log" walk, instead of
// a merge-base and two logs per teammate. The walk answers exactly what
// those runs would for a work that left main once and went on in a straight
// line (no merges of its own): its fork point is the one commit of main its
// commits stand on, the latest commit that changed the file is the first
// one along the line that touches it, and its agent is the first
// Tarnel-Agent trailer along the line. For any other shape the answer is
// "ask git", and the caller runs those questions for that work alone.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/git.h"
#include "process/alongside.h"
#include "process/begun.h"
#include "verbs/versions/walk_cache.h"

namespace tarnel::verbs::versions {

// One commit of the walk: reachable from a teammate's work, not from main.
struct WalkedCommit {
  std::vector<std::string> parents;
  std::string author;
  std::string time;      // committer time, as git wrote it
  std::string trailers;  // the Tarnel-Agent trailer values, as git wrote them
  bool touches = false;  // it changed something at the path
};

// A work whose tip main already holds.
struct InMain {};
// A work that left main once, at `base`, in a straight line.
struct StraightWork {
  std::string base;
  std::string author;                 // of the latest commit that changed the file, else of the tip
  std::string time;                   // likewise
  std::vector<const WalkedCommit*> line;  // tip first
};
// A work of another shape: a merge, several fork points, or none.
struct AskGit {};
using Fork = std::variant<InMain, StraightWork, AskGit>;

class WorkWalk {
 public:
  // Walks the commits of `tips` that `main_ref` lacks, seeing changes at
  // `path` (matched literally) only. Nothing runs for no tips.
  static TarnelResult<WorkWalk> walk(context::Context& context, const std::string& main_ref,
                                     const std::vector<std::string>& tips, std::string_view path);
  // The walk's output read; never fails. When a piece does not read as a
  // commit, every work is left for git to answer.
  static WorkWalk read(std::string_view log);

  // How the work whose tip is `tip` (a commit id) stands against main.
  Fork fork_of(const std::string& tip) const;

 private:
  std::unordered_map<std::string, WalkedCommit> commits_;
  bool unreadable_ = false;  // some piece did not read as a commit
};

// The walk of every branch of the remote (its commits that main lacks) for
// one look at a file, read for the tips of the works that look needs: from
// the walk kept under the same key (walk_cache.h) when there is one, else
// from git, and then kept. A work's answers do not depend on which other
// works the walk saw: its commits that main lacks are walked either way,
// and those of other works are never on its line.
//
// Made as the look begins, before the remote's refs are listed. When the
// refs on disk moved since this file's walk was last kept, the walk kept
// cannot be the one asked for, so git's walk begins at once, beside the
// look's other questions, and is dropped unread if no work needs it; a file
// whose walk was never kept waits until some work needs it and then walks
// without looking for a kept one; otherwise it waits for the key and reads
// the kept walk when there is one. Which way a look goes depends only on
// the files as they are when it begins, never on which answer comes first.
// A walk is kept only when the refs on disk stayed as they were from before
// the listing until the walk ended, so that no walk is kept under refs it
// did not see.
//
// When the walk fails, or the remote's name would read as a pattern, the
// works named are walked alone. Movable; used from one thread.
class EveryBranchWalk {
 public:
  // git's settings as listed, for the key; nothing when they could not be,
  // and then nothing is kept. Called only when the key is needed, and then
  // perhaps more than once: it gives the same each time.
  using SettingsListing = std::function<std::optional<std::string>()>;

  EveryBranchWalk(context::Context& context, std::string_view path);

  // `refs` is the listing of the remote's refs and the replacement refs.
  // Nothing runs for no tips. Read once.
  TarnelResult<WorkWalk> read(const std::vector<std::string>& tips, std::string_view refs,
                              const SettingsListing& settings);

 private:
  TarnelResult<WorkWalk> walked(std::string log, std::optional<WalkKey> key, std::string_view refs,
                                const SettingsListing& settings);
  TarnelResult<WorkWalk> alone(const std::vector<std::string>& tips) const;

  context::Context* context_;
  std::string path_;
  git::Args args_;
  git::RunOptions options_;
  bool patterned_ = false;                  // the remote's name reads as a pattern
  std::optional<WalkKey> run_;              // nothing when the walk is not kept
  std::optional<std::string> refs_before_;  // refs_on_disk before the listing
  std::optional<std::string> refs_seen_;    // when this file's walk was last kept
  std::optional<process::Alongside<TarnelResult<process::Begun>>> begun_;
  std::optional<process::Alongside<bool>> keeping_;  // the walk being kept, behind the answer
};

// The first Tarnel-Agent value along a straight work's line; empty for none.
std::string agent_along(const StraightWork& work);

}  // namespace tarnel::verbs::versions
