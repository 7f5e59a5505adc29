#pragma once
// How a clashing file clashes, and the files that are never combined line by
// line: kinds of file that cannot be (tree::is_uncombinable_kind), files
// with binary content, large files, and files git is told never to merge.

#include <filesystem>
#include <string>
#include <string_view>

#include "context/context.h"
#include "error/conflict_entry.h"
#include "git/records.h"

namespace tarnel::verbs {

// The words said after a clashing file's name.
std::string_view clash_kind_words(ClashKind kind);

// Whether a NUL byte is among the file's first 8000 bytes; a file that
// cannot be read is not binary.
bool has_binary_content(const std::filesystem::path& file);

// The kind of one unmerged path from its stages (1 base, 2 this side, 3 the
// other side): deleted here, deleted there, never combined, or same lines.
ClashKind clash_kind(context::Context& context, const std::string& path, git::Stages stages);

}  // namespace tarnel::verbs
