/*
 * Tries the fullest answer for a path in clash first and falls through to plainer ones: text with
 * marker lines, then a scene merge, then one side's stored file. An attempt that gives nothing
 * leads to the next, but a failed read ends the call at once.
 */
#include "ossel/combine/folder_copy.h"

#include "ossel/combine/text_sides.h"
#include "ossel/combine/versions.h"
#include "ossel/content.h"
#include "ossel/scenes/apply.h"
#include "platform/try.h"
#include "scene/kind.h"
#include "tree/uncombinable.h"

namespace tarnel::ossel::combine {
TarnelResult<FolderCopy> clash_in_folder(Ossel& handle, const Clash& clash) {
  // Bytes made here have no FileSpec of their own to take a mode from, so mine's stands in.
  const std::uint16_t mode = clash.mine ? clash.mine->mode : kPlainFileMode;
  if (auto text = TARNEL_TRY(merge_text_sides(handle, clash))) {
    return FolderCopy(folder_copy::Bytes{std::move(*text), mode});
  }
  // The scene merge needs all three files; with one side absent the clash falls to a whole file
  // below.
  if (clash.kind == ClashKind::SameParts && clash.base && clash.mine && clash.theirs) {
    const platform::Bytes base = TARNEL_TRY(content::read_whole(handle, *clash.base));
    const platform::Bytes mine = TARNEL_TRY(content::read_whole(handle, *clash.mine));
    const platform::Bytes theirs = TARNEL_TRY(content::read_whole(handle, *clash.theirs));
    if (auto settled = scenes::apply_scene_changes(scene::kind_of(clash.path), base, mine, theirs, false)) {
      return FolderCopy(folder_copy::Bytes{std::move(*settled), mode});
    }
  }
  if (clash.mine) return FolderCopy(folder_copy::File{*clash.mine});
  if (clash.theirs) return FolderCopy(folder_copy::File{*clash.theirs});
  return FolderCopy(folder_copy::Nothing{});
}

bool looks_like_text(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (tree::is_uncombinable_kind(path)) return false;
  return !tree::has_nul_in_text_window(bytes);
}

}  // namespace tarnel::ossel::combine
