#pragma once
// The listing of the remote's refs and the replacement refs (teammates.h's
// remote_refs) kept beside git's own files, so that a look whose refs did
// not move starts no git for it.
//
// The listing is git's reading of a few files: every file under the
// remote's folder of refs and under the replacement refs, and packed-refs.
// A record holds their whole bytes as the key, next to the run (walk_cache.h's
// run_key) and the settings; it answers only when every byte is as it was,
// read before git listed them and again after. Object types never change
// under their ids. Anything git might read besides (a ref table, a symbolic
// ref leading elsewhere, a file too large or unreadable) leaves the listing
// to git, and so does a record that does not read back whole.

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::versions {

// remote_refs, from the record when it stands, else from git, then kept.
// `settings` is what "git config -z --list" lists on the look's handle;
// without it nothing is kept or read.
TarnelResult<std::vector<std::string>> listed_remote_refs(
    const context::Context& context, const std::optional<std::string>& settings);

// The bytes of every file the listing is read from, each behind its name:
// packed-refs and every file under the remote's refs and the replacement
// refs. Nothing when git might read anything else for them.
std::optional<std::string> remote_ref_files(const context::Context& context);

// At most this much of git's ref files is kept as a key.
inline constexpr std::size_t kLargestKeptRefFiles = std::size_t{4} << 20;

}  // namespace tarnel::verbs::versions
