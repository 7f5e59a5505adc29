#pragma once
// The walk of every teammate's work (work_walk.h) kept beside git's own
// files, so that looking at a file's history again does not walk again
// while nothing it depends on moved.
//
// The key holds everything git's answer depends on: the whole run (program,
// settings on the command line, arguments, folder, environment), the ids of
// every ref the walk starts from or stops at, the replacement refs, every
// setting git reads and the program's file. Commits never change under
// their ids, so while the key is the same, git would write the same walk
// again. Where git could see other parents than the commits name (a shallow
// clone, grafts, replacement refs kept elsewhere) nothing is keyed.
//
// A kept walk is only ever a shortcut: a record that cannot be read, is
// damaged or was written for another key is passed over, and a failure to
// keep one is ignored.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "git/git.h"

namespace tarnel::verbs::versions {

struct WalkKey {
  std::string text;
};

// The part of the key the run itself gives, `walk` with `options`: what
// names the walk of one file, whatever the refs and settings. Nothing when
// the walk cannot be keyed.
std::optional<WalkKey> run_key(const context::Context& context, const git::Args& walk,
                               const git::RunOptions& options);
// The whole key: the run's, `refs` the listing of the remote's refs and the
// replacement refs ("name<TAB>id<TAB>type" lines), `settings` what
// "git config -z --list" wrote.
WalkKey walk_key(const WalkKey& run, std::string_view refs, std::string_view settings);
// Both at once; nothing when the walk cannot be keyed.
std::optional<WalkKey> walk_key(const context::Context& context, const git::Args& walk,
                                const git::RunOptions& options, std::string_view refs, std::string_view settings);

// The remote's refs and the replacement refs as git keeps them on disk,
// summed up without running git: the name, inode, size and times of each
// file they live in. git writes a moved ref as a new file renamed into
// place, so a ref that moves changes the sum. Only ever a guess at whether
// git's listing changed, never part of a key: a sum that stays while refs
// move costs a walk begun later, one that changes while they stay a walk
// that was not needed. Nothing when the walks are not kept.
std::optional<std::string> refs_on_disk(const context::Context& context);

// refs_on_disk as it was when the walk of `run` was last kept; nothing
// when none is remembered or it does not read back.
std::optional<std::string> refs_seen(const std::filesystem::path& folder, const WalkKey& run);
// Remembers `refs` for the walk of `run`, or forgets what was remembered.
// Failures are ignored.
void keep_refs_seen(const std::filesystem::path& folder, const WalkKey& run, std::string_view refs);
void forget_refs_seen(const std::filesystem::path& folder, const WalkKey& run);

// The folder the kept walks are in, under git's folder of the game.
std::filesystem::path kept_walks_folder(const context::Context& context);

// The walk kept for `key`, if one is and it reads back whole.
std::optional<std::string> kept_walk(const std::filesystem::path& folder, const WalkKey& key);
// Keeps `log` for `key`, replacing what was kept for it; the oldest records
// go once more than a few are kept. Failures are ignored.
void keep_walk(const std::filesystem::path& folder, const WalkKey& key, std::string_view log);

// A record as kept on disk, and its reading: the log when the bytes are a
// whole record for exactly this key, else nothing.
std::string walk_record(const WalkKey& key, std::string_view log);
std::optional<std::string> read_walk_record(std::string_view bytes, const WalkKey& key);


// At most this many walks are kept, and none larger than this; as many
// runs' refs_seen besides.
inline constexpr std::size_t kKeptWalks = 32;
inline constexpr std::size_t kLargestKeptWalk = std::size_t{64} << 20;

}  // namespace tarnel::verbs::versions
