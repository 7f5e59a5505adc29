#pragma once
// The history of one file of a game kept in git, for the file's history
// dialog and for the words of bringing a version back: what is unsaved in
// the folder, the saves of the folder's own work, teammates' unshipped
// work that changes the file, and the file's versions on main. Everything
// is read from git; the one thing written is the walk of teammates' works,
// kept for the next look (walk_cache.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/git.h"
#include "verbs/versions/version.h"

namespace tarnel::verbs::versions {

// At most this many versions on main are listed.
inline constexpr int kShippedListed = 60;

// One commit of the file's log.
struct Change {
  std::string commit;
  std::string author;
  std::string title;
  std::string before;  // content ids; empty where there was no file
  std::string after;
  std::optional<std::string> agent;  // the first non-empty Tarnel-Agent trailer
  std::int64_t when = 0;             // committer time
  bool merge = false;

  friend bool operator==(const Change&, const Change&) = default;
};

// The changes of `path` along the first-parent line of `revisions` (such
// as {"-n", "60", main ref}), newest first. The path is matched literally.
TarnelResult<std::vector<Change>> changes(context::Context& context, const git::Args& revisions,
                                          std::string_view path);

// The pieces of the log that changes() runs, read: commits that did not
// change the path, or changed only its mode, are left out. Never fails.
std::vector<Change> read_changes(std::string_view log);

// The id of the file's content at `path` in `revision`; nothing when the
// revision names nothing or has no file there.
TarnelResult<std::optional<std::string>> object_at(context::Context& context, std::string_view revision,
                                                   std::string_view path);

// The full id of the commit that `version` names, or the refusal "Tarnel
// does not know that version." when it names none on this computer (on a
// hosted game, none this folder knows of).
TarnelResult<std::string> known_commit(context::Context& context, std::string_view version);

// known_commit of a version a caller names, but for the folder's own file
// (the empty name) and a clash's sides (":1" ...), which name a file rather
// than a commit.
TarnelResult<void> refuse_unknown_version(context::Context& context, std::string_view version);

// The version a person typed for the file at `path`. On a hosted game a
// name holds only the commits the folder knows of (main, its tip, recent
// ships, works' heads), so the short id the file's history shows for an
// older version names nothing there: a prefix of four or more hexadecimal
// digits that no known commit takes is looked up among the history's rows,
// and the one row it starts gives its full id. On a git-kept game the name
// of main gives the team's main (the remote's copy when there is a remote).
// Any other name is given back as it is, for the operation to refuse.
TarnelResult<std::string> as_listed(context::Context& context, std::string_view path, std::string_view version);

TarnelResult<History> history(context::Context& context, std::string_view path);

// A signed decimal number of seconds, 0 when it does not read.
std::int64_t read_seconds(std::string_view text);

// The environment that makes git read a path as itself, never as a pattern.
git::RunOptions literal_paths();

}  // namespace tarnel::verbs::versions
