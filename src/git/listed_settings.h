#pragma once
// Answers read from one "git config -z --list" run that would otherwise
// each be a run of their own: a path setting, whether a remote is set up,
// and the listing itself for a later handle's memo. Each answer is git's
// own or absent, in which case the caller asks git as before.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/git.h"

namespace tarnel::git {

// What "git config --type=path --get <key>" prints (its end trimmed, and an
// empty print counting as unset), when the listing alone can tell: the
// last value as it stands. Absent where git would expand or refuse the
// value (a "~", "%(prefix)" or ":(...)" start, a key set without a value,
// an empty value). `key` is spelled as listed: section and name in lower
// case.
std::optional<std::optional<std::string>> listed_path(std::string_view listing, std::string_view key);

// Whether "git remote" names `remote`, as far as the settings tell: git
// makes a remote of every "remote.<name>.<setting>" entry. Absent where git
// reads more than the settings: a name git would warn about, or a
// repository holding the old files of remotes ("remotes/" or "branches/"
// in `git_folder` or `common_git_folder`).
std::optional<bool> listed_remote(std::string_view listing, std::string_view remote,
                                  const std::filesystem::path& git_folder,
                                  const std::filesystem::path& common_git_folder);

// The listing "config -z --list" would give on this handle, from `listing`:
// what a handle without its own settings (Git::own_settings) gave in
// another run of this operation before anything could change the settings.
// git lists "-c" entries last, in the order given, keys in its own spelling.
std::string listing_on(const Git& git, std::string_view listing);

// Gives the handle's memo, when it keeps answers and has none yet, the
// listing "config -z --list" would give on this handle, from `listing`: what
// a handle without its own settings (Git::own_settings) gave in another run
// of this operation before anything could change the settings. git lists
// "-c" entries last, in the order given, keys in its own spelling.
void keep_listed_settings(const Git& git, std::string_view listing);

}  // namespace tarnel::git
