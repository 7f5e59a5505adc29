#pragma once
// Which files become large files: a save that meets a big file that cannot
// be combined line by line (of an uncombinable kind, or with binary
// content) keeps it with Git LFS from then on, by adding a line for it to
// the game's ".gitattributes". Also moves files that the attributes mark as
// large but that git holds whole, and words what happened.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/records.h"

namespace tarnel::verbs::large {

// Files up to this size stay ordinary git files, whatever their kind.
inline constexpr std::uint64_t kLargeFileFloor = 1024 * 1024;

// One file that a save starts keeping as a large file.
struct Adding {
  std::string path;
  std::string pattern;             // "*.png", or "/" and the escaped path
  std::optional<std::string> ext;  // as spelled in the name; only for a pattern by extension
  std::uint64_t size = 0;

  friend bool operator==(const Adding&, const Adding&) = default;
};

// The changed files of a save that become large files, in entry order.
// Refuses with the kind-7 error when some would but Git LFS is missing.
TarnelResult<std::vector<Adding>> plan(context::Context& context, const std::vector<git::StatusEntry>& entries);

// The attributes pattern of exactly this path: anchored with "/", blanks as
// "[[:space:]]", and "*", "?", "[" and backslash escaped.
std::string path_pattern(std::string_view path);

// Adds the plan's lines (with a header and the attributes file's own merge
// rule when needed) to ".gitattributes", and from then on runs git with
// the large-file filters. The file is replaced whole through a temporary
// file inside the git folder, so nothing half-written, and no temporary
// file, is ever left in the game folder.
TarnelResult<void> write_attributes(context::Context& context, const std::vector<Adding>& adding);

// Renormalizes and stages the files the attributes mark as large but that
// are staged whole; gives those whose staged form changed.
TarnelResult<std::vector<std::string>> move_over(context::Context& context);

void say_added(context::Context& context, const std::vector<Adding>& adding, bool new_to_project);
void say_whole(context::Context& context, const std::vector<std::string>& paths);

}  // namespace tarnel::verbs::large
