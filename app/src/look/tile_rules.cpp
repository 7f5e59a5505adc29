// The rules of the file tiles, of the clashing files' cards and of the
// pictures the page loads.
#include "app/look/look.h"

namespace tarnel::app::look {

// Returns fixed CSS in which small marks are laid over a picture by absolute position.
// `tile-corner` and `with-picture` are `position: relative` for that reason: without it the marks
// would be placed against some outer box. The badge takes the left corner and the unsaved mark the
// right, so one tile can show both.
std::string_view tile_rules() {
  // The name's `max-width` equals the tile's 64px width, so change the two together or the
  // ellipsis falls in the wrong place. On an avatar `color: transparent` hides the text beneath
  // the picture, which would otherwise show through its clear parts.
  return R"css(
.k-box.column.file-groups { gap: 8px; }
.k-box.row.tiles { gap: 8px; align-items: flex-start; }
.k-button.tile { display: flex; flex-direction: column; gap: 4px; width: 64px; padding: 0; border: 0;
  background: transparent; cursor: pointer; text-align: left; }
.k-box.tile-corner { position: relative; }
.k-box.tinted-box.warned { border-color: var(--warning-background); }
.k-box.tile-badge { position: absolute; left: -5px; top: -5px; width: 18px; height: 18px; box-sizing: border-box;
  border-radius: 50%; border: 1px solid var(--border); background: var(--popover-background);
  align-items: center; justify-content: center; font-size: 11px; }
.k-box.tile-unsaved { position: absolute; right: -3px; top: -3px; padding: 2px; border-radius: 50%;
  background: var(--popover-background); }
.k-text.tile-name { font-size: 11px; color: var(--muted-foreground); white-space: nowrap; overflow: hidden;
  text-overflow: ellipsis; max-width: 64px; }
.k-text.tile-name.warning { color: var(--warning-background); }
/* A clashing file's name and pictures open its dialog; they are drawn as
   what they show, not as buttons. */
.k-box.column.clash-heading, .k-box.column.clash-parts { gap: 2px; }
.k-box.card.clash-card { padding: 12px; gap: 8px; }
.k-button.clash-file, .k-button.clash-side { display: flex; flex-direction: column; padding: 0; border: 0;
  background: transparent; cursor: pointer; text-align: left; min-width: 0; }
.k-button.clash-file { gap: 2px; }
.k-button.clash-side { gap: 4px; align-items: flex-start; }
.k-box.row.clash-sides { gap: 12px; align-items: flex-start; }
.k-box.image { flex-shrink: 0; }
.k-avatar.with-picture { position: relative; background: transparent; color: transparent; overflow: hidden; }
.k-avatar.with-picture > .k-box.image { position: absolute; left: 0; top: 0; border-radius: 50%; }
)css";
}

}  // namespace tarnel::app::look
