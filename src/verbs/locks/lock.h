#pragma once
// Locks of a game kept in git, kept as git refs.
//
// A lock is the ref "refs/tarnel/locks/<sha1 of the lower-cased target>" on
// the game's remote, pointing at a lock commit: no parents, the empty tree,
// and the message
//
//   <target> LF LF "Tarnel-Branch: " <work> LF "Tarnel-Lock: " <kind> LF
//
// with <kind> "saved" or "claimed". The commit's author is the holder and
// its author time when the lock was taken. The remote is the only arbiter:
// locks are pushed with leases in atomic batches and written to the local
// refs only after the push, so of two computers claiming one target at once
// exactly one wins. Teammates see a lock at their next fetch.
//
// Every operation runs git through the context's handle; pushes and fetches
// are network runs (120 s unless git may prompt).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::locks {

inline constexpr std::string_view kLockRefPrefix = "refs/tarnel/locks/";
// Refs of one push, so that a refusal leaves a bounded batch untouched.
inline constexpr std::size_t kPushBatch = 50;

// One held target with its holder, for both kinds of game.
struct Lock {
  std::string target;    // a path, optionally "#" a part of a scene
  std::string id;        // the lock commit; the server's id on a hosted game
  std::string short_id;  // the first 7 characters of id
  std::string work;      // the branch of the work that holds it
  std::string owner;     // the lock commit's author name
  std::string ref_name;  // the full lock ref; empty on a hosted game
  std::int64_t acquired_unix_secs = 0;
  bool saved = false;  // "saved" rather than "claimed"

  friend bool operator==(const Lock&, const Lock&) = default;
};

// The lock ref of a target. Targets that differ only in letter case (full
// Unicode lower-casing, the same in every locale) share one ref.
std::string lock_ref(std::string_view target);

// The record separators of the listing below.
inline constexpr char kFieldSeparator = '\x1f';
inline constexpr char kRecordSeparator = '\x1e';
inline constexpr std::string_view kListFormat =
    "--format=%(refname)%1f%(objectname)%1f%(authorname)%1f%(authordate:unix)%1f%(contents)%1e";

// One record of the listing: ref, commit, author, author time, message,
// separated by 0x1F. Nothing for a record that is not a lock: fewer than five
// fields, an empty first line, no non-blank "Tarnel-Branch: " line, or a ref
// and commit id that are not a lock ref and a commit id. Those two are
// checked because what a teammate pushed decides them, and a lock's ref is
// later pushed to and deleted by name.
std::optional<Lock> parse_lock(std::string_view record);

// Every lock of the local repository, sorted by target (byte order, equal
// targets in the listing's order).
TarnelResult<std::vector<Lock>> read_locks(context::Context& context);
// The listing's output read into locks, sorted.
std::vector<Lock> read_lock_listing(std::string_view listing);

// A target to lock, and the lock commit its ref must still point to on the
// remote (to replace a lock); without one, the ref must not exist there.
struct LockItem {
  std::string target;
  std::optional<std::string> expected;
};

// What a push of lock refs came to: done, or refused by the remote with
// git's words.
struct PushOutcome {
  bool refused = false;
  std::string complaint;
  friend bool operator==(const PushOutcome&, const PushOutcome&) = default;
};

// Writes one lock commit per item and pushes them in atomic batches; each
// pushed batch is then written to the local refs. When a batch is refused,
// the new locks of the batches pushed before it are dropped again. Once the
// first batch is through, batches of new locks go out side by side where
// the push room allows (verbs/locks/side_by_side.h); a refused one then
// undoes those that went beside it as well.
//
// With NewLocks::Together, the new locks that lead the items, when there
// are more than one batch of them, go in one atomic push instead (a save
// holding every binary it added): the remote lists its refs once rather
// than once a batch. Refused, it leaves nothing taken, as the batches do
// once they are undone.
enum class NewLocks { InBatches, Together };
TarnelResult<PushOutcome> write_locks(context::Context& context, std::string_view work,
                                      const std::vector<LockItem>& items, bool saved,
                                      NewLocks new_locks = NewLocks::InBatches);
// Claims new locks: every target must be free on the remote.
TarnelResult<PushOutcome> take_locks(context::Context& context, std::string_view work,
                                     const std::vector<std::string>& targets);

// Runs "git update-ref --stdin" with `lines` ("update <ref> <commit>" or
// "delete <ref>", each ended by a line feed), so all change together.
TarnelResult<void> update_refs(context::Context& context, std::string_view lines);

// Makes the local lock refs those of the remote; whether git succeeded.
TarnelResult<bool> fetch_locks(context::Context& context);

}  // namespace tarnel::verbs::locks
