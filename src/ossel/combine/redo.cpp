/*
 * Rebuilds clash records by running text merges in sequence, the output of one being an input of
 * the next. For a text clash the two copies are merged first, and that result then meets the
 * record's base and theirs to make a draft. Carrying a draft over is also a three-way merge, with
 * the old clash's rendering as the base.
 */
#include "ossel/combine/redo.h"

#include "ossel/combine/text_sides.h"
#include "ossel/content.h"
#include "platform/try.h"

namespace tarnel::ossel::combine {
namespace {

// The text clash kept with F, the two copies' merge, as its mine, and the
// draft that shows it; nothing when the copies do not merge as text.
TarnelResult<std::optional<Clash>> text_clash_with_copy(Ossel& handle, std::string_view path,
                                                        const Clash& record, const Version& base,
                                                        const cas::FileSpec& mine,
                                                        const cas::FileSpec& theirs) {
  const platform::Bytes x = TARNEL_TRY(read_whole_or_empty(handle, base));
  const platform::Bytes y = TARNEL_TRY(content::read_whole(handle, mine));
  const platform::Bytes z = TARNEL_TRY(content::read_whole(handle, theirs));
  auto copies = render_with_markers(as_text(x), as_text(y), as_text(z));
  if (!copies) return std::optional<Clash>();
  Clash with_copies = record;
  with_copies.mine = TARNEL_TRY(store_bytes(handle, path, *copies, mine.mode));
  // A draft left here would be returned by merge_text_sides as it is, and the copies' merge would
  // never be shown.
  with_copies.draft.reset();
  with_copies.begun = true;
  // Starts from the record again, so its mine stays as it was; the copies' merge reaches the
  // result only through the draft.
  Clash kept = record;
  kept.begun = true;
  kept.draft.reset();
  if (auto shown = TARNEL_TRY(merge_text_sides(handle, with_copies))) {
    kept.draft = TARNEL_TRY(store_bytes(handle, path, *shown, mine.mode));
  }
  return std::optional<Clash>(std::move(kept));
}

}  // namespace

TarnelResult<Clash> clash_with_copy(Ossel& handle, std::string_view path, const Clash& record,
                                    const Version& base, const Version& mine, const Version& theirs) {
  if (record.kind == ClashKind::SameLines && mine && theirs) {
    auto kept = TARNEL_TRY(text_clash_with_copy(handle, path, record, base, *mine, *theirs));
    if (kept) return std::move(*kept);
  }
  // A fresh record rather than a copy of the old one, so begun is false and no draft comes along.
  Clash redone;
  redone.path = record.path;
  redone.kind = ClashKind::Uncombinable;
  redone.base = base;
  redone.mine = mine;
  redone.theirs = theirs;
  redone.parts = {std::string(kOtherCopyPart)};
  return redone;
}

TarnelResult<Version> carry_draft(Ossel& handle, const Clash& old, const Clash& next) {
  if (!old.draft) return Version();
  Clash plain_old = old;
  // With the draft still set, `a` would equal the draft, and the user's edits would count as no
  // change in the merge below.
  plain_old.draft.reset();
  auto a = TARNEL_TRY(merge_text_sides(handle, plain_old));
  auto b = TARNEL_TRY(merge_text_sides(handle, next));
  if (!a || !b) return old.draft;
  const platform::Bytes draft = TARNEL_TRY(content::read_whole(handle, *old.draft));
  // The draft stands as mine: a line that is "x" in both renderings and "y" in the draft comes out
  // as "y".
  auto carried = render_with_markers(as_text(*a), as_text(draft), as_text(*b));
  if (!carried) return old.draft;
  return Version(TARNEL_TRY(store_bytes(handle, old.path, *carried, old.draft->mode)));
}

}  // namespace tarnel::ossel::combine
