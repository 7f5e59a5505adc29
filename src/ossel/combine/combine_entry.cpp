/*
 * Settles one path from its base, mine and theirs versions, giving either a version to take or a
 * clash of a stated kind. Rules that compare whole versions come first and read no content. Files
 * still unsettled are read whole and merged, by the scene merge or line by line, and a clean
 * result is stored before its version is returned. A clash is an ordinary result, while a failed
 * read or store comes back as an error.
 */
#include "ossel/combine/combine_entry.h"

#include "ossel/combine/markers.h"
#include "ossel/content.h"
#include "platform/try.h"
#include "scene/entry.h"
#include "scene/kind.h"
#include "tree/text_merge.h"
#include "tree/uncombinable.h"

namespace tarnel::ossel::combine {
namespace {

using combination::Clashed;
using combination::Taken;

Combination clash_of(ClashKind kind) { return Clashed{kind, {}}; }

// Mine's mode unless mine kept base's and theirs changed it.
std::uint16_t mode_of_result(const Version& base, const cas::FileSpec& mine,
                             const cas::FileSpec& theirs) {
  // With no base, nothing tells which side changed the mode, so mine's stands. When both sides
  // changed it, mine's wins without a clash.
  if (!base) return mine.mode;
  return mine.mode == base->mode ? theirs.mode : mine.mode;
}

bool any_larger_than(std::uint64_t limit, std::initializer_list<const Version*> versions) {
  // An absent version has no size to test, and a size equal to the limit still passes.
  for (const Version* version : versions) {
    if (*version && (*version)->size > limit) return true;
  }
  return false;
}

std::vector<std::string> scene_parts(const std::vector<scene::graph::SceneConflict>& clashes) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < clashes.size() && i < kMaxSceneParts; ++i) {
    parts.push_back(scene::graph::text_of(clashes[i]));
  }
  // The closing line comes on top of the limit: two clashes too many give kMaxSceneParts + 1
  // lines, the last "And 2 more."
  if (clashes.size() > kMaxSceneParts) {
    parts.push_back("And " + std::to_string(clashes.size() - kMaxSceneParts) + " more.");
  }
  return parts;
}

TarnelResult<Combination> combine_scene(Ossel& handle, std::string_view path, std::uint8_t kind,
                                        const cas::FileSpec& base, const cas::FileSpec& mine,
                                        const cas::FileSpec& theirs, std::uint16_t mode) {
  const platform::Bytes b = TARNEL_TRY(content::read_whole(handle, base));
  const platform::Bytes m = TARNEL_TRY(content::read_whole(handle, mine));
  const platform::Bytes t = TARNEL_TRY(content::read_whole(handle, theirs));
  auto merged = scene::merge_file(kind, b, m, t);
  // A failed merge leaves this path in clash instead of ending the whole call, as a failed read
  // does.
  if (!merged) return clash_of(ClashKind::Uncombinable);
  if (const platform::Bytes* bytes = merged->merged()) {
    return Combination(Taken{TARNEL_TRY(store_bytes(handle, path, *bytes, mode))});
  }
  return Combination(Clashed{ClashKind::SameParts, scene_parts(*merged->clashes())});
}

TarnelResult<Combination> combine_text(Ossel& handle, std::string_view path, const Version& base,
                                       const cas::FileSpec& mine, const cas::FileSpec& theirs,
                                       std::uint16_t mode) {
  const platform::Bytes b = TARNEL_TRY(read_whole_or_empty(handle, base));
  const platform::Bytes m = TARNEL_TRY(content::read_whole(handle, mine));
  const platform::Bytes t = TARNEL_TRY(content::read_whole(handle, theirs));
  // Marker lines matter only if the merge clashes; a clean merge is taken even when an input holds
  // them.
  const bool had_markers = scan_marker_lines(as_text(b)) || scan_marker_lines(as_text(m)) ||
                           scan_marker_lines(as_text(t));
  auto merge = tree::conflict::merge_text(as_text(b), as_text(m), as_text(t));
  if (!merge) return clash_of(ClashKind::Uncombinable);
  // Lines that clash in a file that already holds marker lines would make
  // a clash file whose markers nobody could tell apart.
  if (merge->has_clash()) return clash_of(had_markers ? ClashKind::Uncombinable : ClashKind::SameLines);
  const std::string clean = *merge->clean();
  return Combination(
      Taken{TARNEL_TRY(store_bytes(handle, path, platform::Bytes(clean.begin(), clean.end()), mode))});
}

}  // namespace

TarnelResult<Combination> combine_entry(Ossel& handle, std::string_view path, const Version& base,
                                        const Version& mine, const Version& theirs) {
  if (!mine && !theirs) return Combination(Taken{});
  // These equalities must come before the deletion checks. If mine equals base and theirs is
  // absent, the next line takes the deletion; past both, an absent side means the other one
  // changed the file.
  if (mine == theirs || theirs == base) return Combination(Taken{mine});
  if (mine == base) return Combination(Taken{theirs});
  if (!mine) return clash_of(ClashKind::DeletedHere);
  if (!theirs) return clash_of(ClashKind::DeletedThere);
  const std::uint16_t mode = mode_of_result(base, *mine, *theirs);
  // The same content on both sides needs no merge, only a choice of mode.
  if (cas::same_id(mine->id, theirs->id) && mine->size == theirs->size) {
    cas::FileSpec taken = *mine;
    taken.mode = mode;
    return Combination(Taken{taken});
  }
  if (any_larger_than(kMaxCombinedLen, {&base, &mine, &theirs})) return clash_of(ClashKind::Uncombinable);
  if (const std::uint8_t kind = scene::kind_of(path); kind != 0) {
    // Scenes added separately on both sides clash, whereas text goes on to merge without a base.
    if (!base) return clash_of(ClashKind::Uncombinable);
    return combine_scene(handle, path, kind, *base, *mine, *theirs, mode);
  }
  if (tree::is_uncombinable_kind(path)) return clash_of(ClashKind::Uncombinable);
  // Checked before combine_text, which loads all the versions into memory.
  if (any_larger_than(kMaxTextMergeLen, {&base, &mine, &theirs})) return clash_of(ClashKind::Uncombinable);
  return combine_text(handle, path, base, *mine, *theirs, mode);
}

// The two layers of optional differ: an empty outer one means a clash, whose kind and parts are
// dropped, and an empty inner one means the path is deleted.
TarnelResult<std::optional<Version>> combine_three(Ossel& handle, std::string_view path,
                                                   const Version& base, const Version& mine,
                                                   const Version& theirs) {
  Combination combined = TARNEL_TRY(combine_entry(handle, path, base, mine, theirs));
  if (const auto* taken = std::get_if<Taken>(&combined)) return std::optional<Version>(taken->version);
  return std::optional<Version>();
}

}  // namespace tarnel::ossel::combine
