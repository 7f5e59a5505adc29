#pragma once
// Names of people and of pieces of work: a person's first word as a slug,
// whether a typed text has the form of a work's branch, and the check every
// branch name passes before it becomes a ref.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tarnel::verbs {

// The slug of the text up to its first white space (text::is_space; U+0085
// is not white space here); nothing when that slug is empty, also when the
// text begins with white space.
std::optional<std::string> first_word_slug(std::string_view text);

// Whether `name` holds a "/" and every part between slashes is non-empty
// and made only of ASCII letters, digits, ".", "_" and "-".
bool looks_like_branch(std::string_view name);

// Whether git takes `name` as a branch name ("refs/heads/" and the name): no
// part empty or beginning with "." or ending in ".lock", no "..", "@{",
// control characters, blanks or any of ~^:?*[\, no "/" or "." at the end,
// not "@", "HEAD" or beginning with "-".
bool is_git_branch_name(std::string_view name);

// `name` when it may become a work's branch: git takes it as a branch name
// and, as a path, it names nothing outside the repository's own folders
// (workspace::safe_path); else the refusal. Every branch a work ends up with
// passes here before it becomes a ref or is written anywhere.
TarnelResult<std::string> checked_branch(std::string_view name);

}  // namespace tarnel::verbs
