#include "app/window/file_tile.h"

#include "app/preview/previews.h"
#include "app/views/files/pane.h"

namespace tarnel::app::window {

namespace {

ui::Element corner_badge(const FileFace& face) {
  const bool warned = face.warned;
  return ui::box(face.id + "-badge", {ui::icon(face.id + "-badge-icon", warned ? "triangle-alert" : "git-merge")
                                          .cls(warned ? "warning" : "accent")})
      .cls("tile-badge");
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool has_tile(const std::string& path) { return views::files::preview_kind(path).has_value(); }

ui::Element file_tile(const FileFace& face, views::files::Previews& previews) {
  const auto kind = views::files::preview_kind(face.path);
  const std::optional<views::files::Made> made =
      previews.of(views::files::source_at(face.version, face.path), views::files::Size::Small, preview::kRowLimit);
  const std::string side = std::to_string(kTileSide);
  ui::Element picture =
      ui::box(face.id + "-box",
              {views::files::preview_picture(face.id + "-preview", made ? &*made : nullptr, kind, kTileSide, kTileSide)})
          .cls(face.warned ? "tinted-box warned" : "tinted-box")
          .attr("width", side)
          .attr("height", side);
  ui::Element corner = ui::box(face.id + "-corner", {std::move(picture)}).cls("tile-corner");
  if (face.warned || face.touched) corner.child(corner_badge(face));
  if (face.unsaved) {
    corner.child(ui::box(face.id + "-unsaved", {ui::box(face.id + "-unsaved-dot").cls("dot warning small-dot")})
                     .cls("tile-unsaved"));
  }
  ui::Element tile = ui::button(face.id, "").cls("tile");
  tile.child(std::move(corner));
  tile.child(ui::text(face.id + "-name", name_of(face.path)).cls(face.warned ? "tile-name warning" : "tile-name"));
  if (!face.tip.empty()) tile.attr("tip", face.tip);
  return tile;
}

}  // namespace tarnel::app::window
