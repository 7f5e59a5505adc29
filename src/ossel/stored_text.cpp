// Whether a stored file counts as text, from its first chunk alone.

#include "ossel/content.h"
#include "ossel/ossel.h"
#include "scene/kind.h"
#include "tree/uncombinable.h"

namespace tarnel::ossel::content {

bool stored_looks_like_text(Ossel& handle, std::string_view path,
                            const std::optional<cas::FileSpec>& spec) {
  if (tree::is_uncombinable_kind(path)) return false;
  // Scenes are settled by their path alone, so none of their content is read here. A path without
  // a stored file counts as text too.
  if (scene::kind_of(path) != 0 || !spec) return true;
  auto chunks = handle.chunks_of(*spec);
  if (!chunks) {
    // Unreadable content is taken for text, which makes `targets_of` report the path as not
    // holdable.
    handle.note_unread_content();
    return true;
  }
  if (chunks->empty()) return true;
  auto first = handle.store().chunk(chunks->front().id);
  if (!first || !*first) {
    handle.note_unread_content();
    return true;
  }
  return !tree::has_nul_in_text_window(**first);
}

}  // namespace tarnel::ossel::content
