#pragma once
// Reading a git-kept game's whole history for its move onto the hosted
// backend: every commit reachable from the tips, parents before children,
// with its author, time, message and its changes against its first parent.
//
// Ids and parents come from "rev-list", each commit's header and message
// from its object through one "cat-file --batch" (the object's length is
// given, so a message or a name may hold any byte), and the changes from one
// "diff-tree --stdin -z" over every commit. Paths keep git's bytes: whether
// a path can be a file of a game is the conversion's to judge.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::verbs::ossel::migrate {

// What a change leaves at its path: git's octal mode and the object's id.
struct Content {
  std::uint32_t mode = 0;
  std::string id;
  friend bool operator==(const Content&, const Content&) = default;
};

// One path a commit set or removed (no content).
struct OldChange {
  std::string path;  // git's bytes, UTF-8 or not
  std::optional<Content> content;
  friend bool operator==(const OldChange&, const OldChange&) = default;
};

// One git commit as the move reads it.
struct Old {
  std::string id;
  std::vector<std::string> parents;  // in git's order; none for a root
  std::string author;                // the author's name, git's bytes
  std::string email;
  std::int64_t when = 0;  // the committer's time, seconds since 1970
  std::string message;    // whole, trimmed at both ends
  // The encoding the commit names for its message and names ("encoding"),
  // empty when it names none, which is UTF-8.
  std::string encoding;
  std::vector<OldChange> changes;  // against the first parent, in git's order
  friend bool operator==(const Old&, const Old&) = default;
};

// Whether git's mode is that of a regular file (executable or not).
bool is_regular_file(std::uint32_t mode);

// The commits reachable from `tips`, parents before children. A tip that is
// not a commit, or a git that cannot finish reading, is "The game's history
// could not be read." with git's complaint as details.
TarnelResult<std::vector<Old>> commits(const git::Git& git, std::span<const std::string> tips);

// The fields of one commit object's bytes (id and changes left empty;
// parents as the object names them). Lenient: a missing header gives an
// empty field, a time that is not a number 0.
Old read_commit_object(std::string_view bytes);

// The changes of "diff-tree --stdin -r -z --raw" output by commit id; the
// commits with none are absent.
std::vector<std::pair<std::string, std::vector<OldChange>>> read_raw_changes(std::string_view output);

}  // namespace tarnel::verbs::ossel::migrate
