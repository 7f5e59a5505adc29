#pragma once
// git::Memo: what git answered about refs, commits and settings during one
// operation, so that a question asked again is not a run again.
//
// Only answers that depend on nothing but refs, objects and settings are
// kept: what a name resolves to, ancestry, merges of trees, logs, ref
// listings, which branch HEAD names, settings read. Answers that read the
// folder or the index (status, check-attr, ls-files, diffs against the
// index) are never kept, since files change without git knowing.
//
// Every run is heard before it starts, and forgets what it may change:
//   - reads change nothing;
//   - fetch and push move only remote-tracking refs (and push may set the
//     branch's upstream), so what HEAD resolves to and names stays; a push
//     of named branches, to a remote whose fetch refspec is the usual one
//     as read in this operation, moves only those branches' tracking refs;
//   - commit, merge, reset and update-ref move refs but leave the settings
//     and the branch HEAD names (update-ref without "--no-deref", which is
//     also the one way it could point HEAD elsewhere);
//   - a settings write forgets the settings read;
//   - anything else forgets everything that can change.
// An answer asked with every revision spelled as an object id (directly or
// through a name this memo resolved) is about immutable objects and is kept
// through every write: "is A an ancestor of B" holds for the same two
// commits after a commit or a fetch.
//
// A memo is shared by the copies of the handle that made it and may be used
// from several threads.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace tarnel::git {

class Git;

// Where the git program is and the search path its runs are given.
struct Program {
  std::filesystem::path git;
  std::string search_path;
};

class Memo {
 public:
  // The program, looked up the first time only: a lookup stats a file in
  // every folder on PATH, and no operation moves git while it runs.
  Program program(const std::function<Program()>& look_up);

  // What the name resolves to: an object id, or nothing for a name that
  // names nothing; absent when the memo does not know.
  std::optional<std::optional<std::string>> object(const std::string& name) const;
  void learn(const std::string& name, std::optional<std::string> id);

  // The commit id a revision stands for: itself when it is an id, else what
  // the memo resolved "{revision}^{commit}" to; absent when it does not know.
  std::optional<std::string> commit_id(std::string_view revision) const;
  // Whether `ancestor` is `commit` or an ancestor of it, when the memo can
  // tell: as learnt, or the other way round, since of two different commits
  // at most one holds the other. Learnt of commits by id, so no write
  // forgets it.
  std::optional<bool> holds(std::string_view commit, std::string_view ancestor) const;
  void learn_holds(const std::string& commit_id, const std::string& ancestor_id, bool held);

  // The kept answer of the run with these arguments, if any.
  std::optional<process::Captured> answer(const std::vector<std::string>& args) const;
  // Keeps the answer of a run that is worth keeping; others are ignored.
  void keep(const std::vector<std::string>& args, const process::Captured& captured);
  // Forgets what a run with these arguments may change; called before it
  // starts.
  void hear(const std::vector<std::string>& args);
  // Forgets what one "update-ref --stdin" transaction of these lines may
  // change: only the refs it names (and, when one is a branch, what HEAD
  // resolves to); everything a ref write can change when a line is of a
  // kind this does not know. Called before the transaction and after.
  void hear_updates(std::string_view lines);

 private:
  // What a kept answer depends on, and so which writes forget it.
  enum class Depends { Nothing, Refs, Settings, HeadBranch };
  struct Kept {
    process::Captured captured;
    Depends depends;
  };

  void forget(bool refs, bool settings, bool head_branch, bool head_objects);
  // Whether the remote's only fetch refspec is the usual one, as a kept
  // "config -z --list" said; remembered through a push, which sets no more
  // than the branch's upstream, and forgotten by any other settings write.
  bool fetches_usually(const std::string& remote);
  // Forgets what a push that moved only the remote-tracking refs `moved`
  // (and may have set the branch's upstream) can have changed.
  void forget_pushed(const std::vector<std::string>& moved);
  // Forgets the resolutions through the refs `moved`, every short name,
  // HEAD's with `head_too`, and every answer that depends on refs (and on
  // settings, with `settings_too`).
  void forget_moved(const std::vector<std::string>& moved, bool head_too, bool settings_too);
  std::optional<std::string> key_of(const std::vector<std::string>& args, Depends& depends) const;
  std::string with_ids(std::string_view revision, bool& all_ids) const;
  std::string by_id(std::string_view name) const;

  mutable std::mutex lock_;
  std::optional<Program> program_;
  std::map<std::string, std::optional<std::string>, std::less<>> objects_;
  std::map<std::string, Kept, std::less<>> answers_;
  std::map<std::pair<std::string, std::string>, bool> holds_;  // (commit, ancestor) by id
  std::set<std::string, std::less<>> usual_fetches_;            // remotes, by fetches_usually
};

// Keeps git's answers in the handle from here to the end of the scope;
// a handle that kept them already goes on keeping the same ones.
class AnswersKept {
 public:
  explicit AnswersKept(Git& git);
  ~AnswersKept();
  AnswersKept(const AnswersKept&) = delete;
  AnswersKept& operator=(const AnswersKept&) = delete;

 private:
  Git& git_;
  bool kept_before_;
};

}  // namespace tarnel::git
