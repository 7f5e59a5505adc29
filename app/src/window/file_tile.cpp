/*
 * Builds the tile of one file out of nested ui elements. file_tile asks `previews` for a small
 * picture, hands it to tinted_box, hangs the badges on the corner box around it and adds the
 * file's name after it. Whether a path gets a tile rests on views::files::preview_kind, the same
 * lookup tinted_box passes on with the picture.
 */
#include "app/window/file_tile.h"

#include "app/preview/previews.h"
#include "app/views/files/pane.h"

namespace tarnel::app::window {

namespace {

ui::Element corner_badge(const FileFace& face) {
  const bool warned = face.warned;
  return ui::box(face.id + "-badge",
                 {ui::icon(face.id + "-badge-icon", warned ? "triangle-alert" : "git-merge")
                      .cls(warned ? "warning" : "accent")})
      .cls("tile-badge");
}

// The text after the last slash: "maps/town.scn" gives "town.scn", and a path without a slash
// comes back whole.
std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool has_tile(const std::string& path) {
  return views::files::preview_kind(path).has_value();
}

ui::Element tinted_box(const std::string& owner, const std::string& path,
                       const views::files::Made* made, int side) {
  const std::string pixels = std::to_string(side);
  return ui::box(owner + "-box",
                 {views::files::preview_picture(owner + "-preview", made,
                                                views::files::preview_kind(path), side, side)})
      .cls("tinted-box")
      .attr("width", pixels)
      .attr("height", pixels);
}

ui::Element file_tile(const FileFace& face, views::files::Previews& previews) {
  const std::optional<views::files::Made> made =
      previews.of(views::files::source_at(face.version, face.path), views::files::Size::Small,
                  preview::kRowLimit);
  // The pointer looks into the local optional, so `made` has to outlive this call; it is null
  // while there is no preview to show.
  ui::Element picture = tinted_box(face.id, face.path, made ? &*made : nullptr, kTileSide);
  if (face.warned) picture.cls("tinted-box warned");
  ui::Element corner = ui::box(face.id + "-corner", {std::move(picture)}).cls("tile-corner");
  // One badge at most: a file both warned and touched gets the warning look, since corner_badge
  // tests `warned` alone.
  if (face.warned || face.touched) corner.child(corner_badge(face));
  if (face.unsaved) {
    corner.child(ui::box(face.id + "-unsaved",
                         {ui::box(face.id + "-unsaved-dot").cls("dot warning small-dot")})
                     .cls("tile-unsaved"));
  }
  ui::Element tile = ui::button(face.id, "").cls("tile");
  tile.child(std::move(corner));
  tile.child(ui::text(face.id + "-name", name_of(face.path))
                 .cls(face.warned ? "tile-name warning" : "tile-name"));
  if (!face.tip.empty()) tile.attr("tip", face.tip);
  return tile;
}

}  // namespace tarnel::app::window
