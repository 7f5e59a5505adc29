/*
 * Renders a three-way merge as text with marker lines, either from texts in hand or from the
 * versions of a clash. An empty answer means there is no such text, which callers handle apart
 * from an error in reading the store.
 */
#include "ossel/combine/text_sides.h"

#include "ossel/combine/versions.h"
#include "ossel/content.h"
#include "platform/try.h"
#include "tree/text_merge.h"

namespace tarnel::ossel::combine {

std::optional<platform::Bytes> render_with_markers(std::string_view base, std::string_view mine,
                                                   std::string_view theirs) {
  auto merge = tree::conflict::merge_text(base, mine, theirs);
  if (!merge) return std::nullopt;
  const std::string text =
      merge->render(tree::conflict::RenderMode::Markers, kYoursLabel, kTheirsLabel);
  return platform::Bytes(text.begin(), text.end());
}

TarnelResult<std::optional<platform::Bytes>> merge_text_sides(Ossel& handle, const Clash& clash) {
  using Answer = std::optional<platform::Bytes>;
  if (clash.kind != ClashKind::SameLines) return Answer();
  // The draft comes back as stored, without a merge, so a caller who wants the three versions
  // rendered must clear it first.
  if (clash.draft) return Answer(TARNEL_TRY(content::read_whole(handle, *clash.draft)));
  // An absent side takes part as an empty text.
  const platform::Bytes base = TARNEL_TRY(read_whole_or_empty(handle, clash.base));
  const platform::Bytes mine = TARNEL_TRY(read_whole_or_empty(handle, clash.mine));
  const platform::Bytes theirs = TARNEL_TRY(read_whole_or_empty(handle, clash.theirs));
  return render_with_markers(as_text(base), as_text(mine), as_text(theirs));
}

}  // namespace tarnel::ossel::combine
