#pragma once
// The history of one file of a game kept in git, for the file's history
// dialog and for the words of bringing a version back: what is unsaved in
// the folder, the saves of the folder's own work, teammates' unshipped
// work that changes the file, and the file's versions on main. Everything
// is read from git; nothing is written.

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
// does not know that version." when it names none on this computer.
TarnelResult<std::string> known_commit(context::Context& context, std::string_view version);

TarnelResult<History> history(context::Context& context, std::string_view path);

// A signed decimal number of seconds, 0 when it does not read.
std::int64_t read_seconds(std::string_view text);

// The environment that makes git read a path as itself, never as a pattern.
git::RunOptions literal_paths();

}  // namespace tarnel::verbs::versions
