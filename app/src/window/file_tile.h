#pragma once
// A file of a list drawn as a tile: its small preview in a framed box,
// the corner badges of a file teammates touch or that holds unsaved
// changes, and its name under it.

#include <optional>
#include <string>

#include "app/ui/element.h"
#include "app/views/files/previews.h"

namespace tarnel::app::window {

// The side of a tile's picture, in pixels.
inline constexpr int kTileSide = 64;

struct FileFace {
  std::string id{};       // the element's, "file-" + list + "-" + path
  std::string path{};     // game-relative
  std::string version{};  // the list's version; empty for the game folder
  bool warned = false;
  bool touched = false;
  bool unsaved = false;
  std::string tip{};  // the lines of its tooltip, joined
};

// Whether a file of that path is drawn as a tile rather than a chip.
bool has_tile(const std::string& path);

// The framed square, `side` pixels each way, that a file's picture sits
// in: "<owner>-box" holding "<owner>-preview", the picture once `made`
// and the placeholder of the file's kind until then.
ui::Element tinted_box(const std::string& owner, const std::string& path,
                       const views::files::Made* made, int side);

// The tile, asking `previews` for the small preview of the list's version.
ui::Element file_tile(const FileFace& face, views::files::Previews& previews);

}  // namespace tarnel::app::window
