#include "ossel/combine/settle.h"

#include <span>
#include <string>

#include "ossel/combine/combine_entry.h"
#include "ossel/combine/markers.h"
#include "platform/try.h"

namespace tarnel::ossel::combine {
namespace {

using settling::Settled;
using settling::StillClashing;

std::uint16_t mode_or_plain(const Version& version) { return version ? version->mode : kPlainFileMode; }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A scene the user edited is combined again with the teammate's version,
// the folder's file standing for mine.
TarnelResult<Settling> scene_again(Ossel& handle, const Clash& clash, const Version& folder) {
  Combination combined = TARNEL_TRY(combine_entry(handle, clash.path, clash.base, folder, clash.theirs));
  if (auto* taken = std::get_if<combination::Taken>(&combined)) return Settled{std::move(taken->version)};
  auto& clashed = std::get<combination::Clashed>(combined);
  Clash next = clash;
  next.kind = clashed.kind;
  next.parts = std::move(clashed.parts);
  next.mine = folder;
  next.draft.reset();
  next.begun = true;
  return StillClashing{std::move(next)};
}

// The text split back into three versions: what lies outside the blocks
// goes into all of them, each block's first side into mine and its second
// into theirs. Nothing when the text holds no well-formed block.
struct Sides {
  std::string base, mine, theirs;
};
std::optional<Sides> sides_of_blocks(std::string_view text) {
  auto pieces = read_marker_pieces(text);
  if (!pieces) return std::nullopt;
  Sides sides;
  bool any_block = false;
  for (const Piece& piece : *pieces) {
    if (const auto* plain = std::get_if<piece::Plain>(&piece)) {
      sides.base += plain->lines;
      sides.mine += plain->lines;
      sides.theirs += plain->lines;
      continue;
    }
    const auto& block = std::get<piece::Clashing>(piece);
    sides.mine += block.first;
    sides.theirs += block.second;
    any_block = true;
  }
  if (!any_block) return std::nullopt;
  return sides;
}

TarnelResult<Settling> new_sides(Ossel& handle, const Clash& clash, const Sides& sides) {
  Clash next = clash;
  next.base = TARNEL_TRY(store_bytes(handle, clash.path, bytes_of(sides.base), mode_or_plain(clash.base)));
  next.mine = TARNEL_TRY(store_bytes(handle, clash.path, bytes_of(sides.mine), mode_or_plain(clash.mine)));
  next.theirs = TARNEL_TRY(store_bytes(handle, clash.path, bytes_of(sides.theirs), mode_or_plain(clash.theirs)));
  // The three versions render what the folder holds; an older draft would
  // show the file as it stood before this edit.
  next.draft.reset();
  next.begun = true;
  return StillClashing{std::move(next)};
}

// The folder's file kept as the clash's draft: it still holds marker lines
// that do not read as blocks, or more divider lines than its sides.
StillClashing kept_as_draft(const Clash& clash, const cas::FileSpec& folder) {
  Clash next = clash;
  next.draft = folder;
  next.draft->mode = mode_or_plain(clash.mine);
  next.begun = true;
  return StillClashing{std::move(next)};
}

TarnelResult<std::size_t> divider_count(Ossel& handle, const Version& version) {
  const platform::Bytes bytes = TARNEL_TRY(read_whole_or_empty(handle, version));
  return divider_lines(as_text(bytes)).size();
}

}  // namespace

TarnelResult<Settling> clash_from_folder(Ossel& handle, const Clash& clash, const Version& folder,
                                         std::optional<std::string_view> text) {
  if (!folder) return Settled{std::nullopt};
  if (clash.kind == ClashKind::SameParts) return scene_again(handle, clash, folder);
  if (clash.kind != ClashKind::SameLines || !text) return Settled{folder};
  if (auto sides = sides_of_blocks(*text)) return new_sides(handle, clash, *sides);
  if (scan_marker_lines(*text)) return kept_as_draft(clash, *folder);
  const std::size_t dividers = divider_lines(*text).size();
  if (dividers == 0) return Settled{folder};
  const std::size_t own = TARNEL_TRY(divider_count(handle, clash.mine)) + TARNEL_TRY(divider_count(handle, clash.theirs));
  if (dividers > own) return kept_as_draft(clash, *folder);
  return Settled{folder};
}

TarnelResult<std::optional<Version>> settle_entry(Ossel& handle, const Clash& clash) {
  return combine_three(handle, clash.path, clash.base, clash.mine, clash.theirs);
}

}  // namespace tarnel::ossel::combine
