/*
 * Turns one clash into the entry to keep: a side's own entry, or new content stored from a merge
 * in which the picked side wins. pick_side sends text and scene clashes to their pickers, which
 * read the contents again and merge them. When that merge cannot be made, the picked entry comes
 * back whole with merged false. Read and store errors go up to the caller through TARNEL_TRY.
 */
#include "ossel/pick_side.h"

#include "ossel/combine/markers.h"
#include "ossel/combine/versions.h"
#include "ossel/content.h"
#include "ossel/scenes/apply.h"
#include "platform/try.h"
#include "scene/kind.h"
#include "tree/text_merge.h"

namespace tarnel::ossel {
namespace {

using combine::as_text;

TarnelError marker_lines_left(const std::string& path) {
  return TarnelError(path + " still has lines marked <<<<<<< or >>>>>>> in it on the side you picked.")
      .hint("Open it, keep what should stay, delete the marker lines, and save. Nothing was changed.");
}

TarnelResult<Picked> pick_text(Ossel& handle, const Clash& clash, const cas::FileSpec& chosen, bool theirs) {
  const platform::Bytes base = TARNEL_TRY(combine::read_whole_or_empty(handle, clash.base));
  const platform::Bytes mine = TARNEL_TRY(content::read_whole(handle, *clash.mine));
  const platform::Bytes other = TARNEL_TRY(content::read_whole(handle, *clash.theirs));
  auto merge = tree::conflict::merge_text(as_text(base), as_text(mine), as_text(other));
  if (!merge) return Picked{chosen, false};
  // With lines a, b, c in the base, A, b, c in mine and X, b, C in theirs, picking mine gives A,
  // b, C: the clash on the first line goes to mine, and the last line still comes from theirs.
  const std::string text = merge->render(
      theirs ? tree::conflict::RenderMode::TakeTheirs : tree::conflict::RenderMode::TakeOurs, "mine", "theirs");
  // Must stay before store_bytes, so that a refusal stores nothing.
  if (combine::scan_marker_lines(text)) return std::unexpected(marker_lines_left(clash.path));
  const platform::Bytes bytes(text.begin(), text.end());
  return Picked{TARNEL_TRY(combine::store_bytes(handle, clash.path, bytes, chosen.mode)), true};
}

TarnelResult<Picked> pick_scene(Ossel& handle, const Clash& clash, const cas::FileSpec& chosen, bool theirs) {
  // Without a base there is no telling which side changed a part, so the picked file stays whole.
  if (!clash.base) return Picked{chosen, false};
  const platform::Bytes base = TARNEL_TRY(content::read_whole(handle, *clash.base));
  const platform::Bytes mine = TARNEL_TRY(content::read_whole(handle, *clash.mine));
  const platform::Bytes other = TARNEL_TRY(content::read_whole(handle, *clash.theirs));
  auto settled = scenes::apply_scene_changes(scene::kind_of(clash.path), base, mine, other, theirs);
  if (!settled) return Picked{chosen, false};
  return Picked{TARNEL_TRY(combine::store_bytes(handle, clash.path, *settled, chosen.mode)), true};
}

}  // namespace

TarnelResult<Picked> pick_side(Ossel& handle, const Clash& clash, bool theirs) {
  const std::optional<cas::FileSpec>& chosen = theirs ? clash.theirs : clash.mine;
  // Guards the dereferences below and in both pickers. If mine deleted the file and theirs edited
  // it, picking mine returns no entry, which removes the path.
  if (!clash.mine || !clash.theirs) return Picked{chosen, false};
  switch (clash.kind) {
    case ClashKind::SameLines: return pick_text(handle, clash, *chosen, theirs);
    case ClashKind::SameParts: return pick_scene(handle, clash, *chosen, theirs);
    default: return Picked{chosen, false};
  }
}

}  // namespace tarnel::ossel
