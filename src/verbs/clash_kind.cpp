/*
 * Decides how a file clashes from the merge stages git holds for it, its kind and its first bytes,
 * and puts each outcome into words.
 */
#include "verbs/clash_kind.h"

#include "tree/uncombinable.h"
#include "verbs/file_reads.h"
#include "verbs/large/attributes.h"

namespace tarnel::verbs {

std::string_view clash_kind_words(ClashKind kind) {
  switch (kind) {
    case ClashKind::SameLines: return "you both changed the same lines";
    case ClashKind::Uncombinable: return "this kind of file cannot be combined, so one version has to be picked";
    case ClashKind::SameParts: return "you both changed the same parts of it";
    case ClashKind::DeletedHere: return "you deleted it and they changed it";
    case ClashKind::DeletedThere: return "you changed it and they deleted it";
  }
  // Reached only by a value outside the enum.
  return "you both changed the same lines";
}

bool has_binary_content(const std::filesystem::path& file) {
  return first_bytes_of(file).find('\0') != std::string::npos;
}

ClashKind clash_kind(context::Context& context, const std::string& path, git::Stages stages) {
  // Stage 2 is this side's version and stage 3 main's. Deletions are settled first, as the later
  // checks concern files both sides still have.
  if (!stages.has(2)) return ClashKind::DeletedHere;
  if (!stages.has(3)) return ClashKind::DeletedThere;
  if (tree::is_uncombinable_kind(path) || has_binary_content(context.folder / path)) return ClashKind::Uncombinable;
  // These two need git, so they come after the checks on name and content.
  if (large::is_large_file(context.git, path) || large::is_kept_whole(context.git, path)) {
    return ClashKind::Uncombinable;
  }
  return ClashKind::SameLines;
}

}  // namespace tarnel::verbs
