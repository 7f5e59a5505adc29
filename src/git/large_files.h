#pragma once
// The least of the large-file questions that opening a game needs before
// the large-file operations exist: whether the project keeps files with Git
// LFS, whether Git LFS is installed, and the error that says it is not.

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::git {

// Whether a tracked ".gitattributes" at any depth, or the top-level one
// tracked or not, gives some pattern "filter=lfs". Unreadable files are
// passed over; git's failure to list them is the error.
TarnelResult<bool> marks_large(const Git& git, const std::filesystem::path& game_folder);
// The same, with the tracked files found in the index file `index` itself
// where it and the settings (`listing`, as "config -z --list" gives them)
// are of a kind that git would read the same: no run of git then, which on
// a large game has most of the index to match against a pattern.
TarnelResult<bool> marks_large(const Git& git, const std::filesystem::path& game_folder,
                               std::string_view listing, const std::filesystem::path& index);
// Whether the top-level ".gitattributes" alone gives some pattern
// "filter=lfs", read without git; false when it cannot be read.
bool top_marks_large(const std::filesystem::path& game_folder);
// Whether `path`, relative to the game folder, names a file marks_large
// reads: a ".gitattributes" at any depth.
bool is_attributes_file(std::string_view path);

// Whether "git lfs version" succeeds. A success is remembered for the rest
// of the process; a failure is asked again next time.
TarnelResult<bool> lfs_installed(const Git& git);

// "Install it with: " and the command of the first package manager found on
// "PATH", else where Git LFS can be had.
std::string lfs_install_hint();

// A kind-7 error with `message` and the two hints on installing Git LFS.
TarnelError git_lfs_missing_error(std::string_view message);

// Forgets that Git LFS was found, for tests.
void forget_lfs_installed();

}  // namespace tarnel::git
