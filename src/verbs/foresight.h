#pragma once
// Foresight: how two lines of history would combine, answered by git's
// in-memory merge (merge-tree) without touching the folder, the index or any
// ref. Whether a work's content is already in main, what main has that this
// folder lacks, and where teammates' saved works meet this folder's work.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "verbs/locks/live.h"
#include "verbs/work.h"

namespace tarnel::verbs {

// One ship on main that this folder does not hold yet.
struct Pulled {
  std::string author;
  std::string subject;
  friend bool operator==(const Pulled&, const Pulled&) = default;
};

// One file that a teammate's work and this folder's work both change.
struct Overlap {
  std::string path;
  bool clash = false;         // the two changes would clash, or git cannot tell (a new file here)
  bool uncombinable = false;  // the file needs a lock rather than a combine
  friend bool operator==(const Overlap&, const Overlap&) = default;
};

// One teammate's saved, unshipped work on the remote.
struct TeamWork {
  std::string branch;  // without "refs/remotes/<remote>/"
  std::string commit;
  std::string title;   // the branch in words
  std::string author;  // of its latest commit that is not a merge
  std::vector<std::string> files;  // what it would change in main if it shipped now
  std::vector<Overlap> overlaps;   // those of its files this folder's work changes too
  std::optional<std::string> agent;
  std::int64_t time = 0;  // of that latest commit, seconds since 1970
};

// Whether the commit is an ancestor of main, or merging it into main would
// leave main's tree as it is (its changes came in another way).
TarnelResult<bool> already_in_main(context::Context& context, std::string_view commit);

// The ships of main's first-parent line that HEAD lacks, newest first.
TarnelResult<std::vector<Pulled>> ships_since(context::Context& context);
// Those ships, unless HEAD or main is missing, HEAD already holds main, or
// bringing main in would change nothing.
TarnelResult<std::vector<Pulled>> updates_on_main(context::Context& context);

// The files the commit would change in main if it shipped now; nothing when
// main is missing, already holds the commit, or git could not merge them.
TarnelResult<std::optional<std::vector<std::string>>> changes_against_main(context::Context& context,
                                                                           std::string_view commit);

// Every ref under the remote's "refs/remotes/<remote>/", as
// "{ref}\t{object id}" lines in git's order: what team_work reads first.
using RemoteRefLines = TarnelResult<std::vector<std::string>>;
RemoteRefLines remote_ref_lines(const context::Context& context);

// Teammates' saved works on the remote, newest first (equal times in the
// remote's order); empty without a remote. The remote's HEAD, main and the
// folder's own branch are never listed, nor works that change nothing.
// `listed`: remote_ref_lines as the caller read it since anything last moved
// a teammate's ref; asked here when none.
TarnelResult<std::vector<TeamWork>> team_work(context::Context& context, const MyWork& my,
                                              std::optional<RemoteRefLines> listed = std::nullopt);
// The same, with the lockable files among those `known` covers as the
// caller has just found them (locks::lockable_among), not asked again.
TarnelResult<std::vector<TeamWork>> team_work(context::Context& context, const MyWork& my,
                                              const locks::ChangedLockable& known,
                                              std::optional<RemoteRefLines> listed = std::nullopt);

// Up to three warning lines about one teammate's work.
std::vector<std::string> overlap_lines(const TeamWork& work);

}  // namespace tarnel::verbs
