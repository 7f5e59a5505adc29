// The rules of the panels beside the work: who is near it, the held files
// and the releases.
#include "app/look/look.h"

namespace tarnel::app::look {

// Hands out one fixed piece of CSS for the boxes that carry classes such as `near`, `tinted-icon`,
// `releases` and `held`. Colours come through custom properties such as `--primary-background`,
// with no hex value here, so the rules need no second copy for dark mode. A base rule names two
// classes and its variant three, as `.k-box.near` and `.k-box.near.warning` do, so the variant
// wins by specificity wherever it stands. The view is of a string literal and stays valid for the
// whole run.
std::string_view panel_rules() {
  // `min-width: 0` lets a flex item shrink below its text's width; without it a long name would
  // push its row wider instead of ending in an ellipsis. `flex-shrink: 0` keeps the 28px icons
  // square in a crowded row. The badge hangs 4px outside `ship-picture`, which is `position:
  // relative` to be its anchor; its 16px border-box less two 1px borders leaves 14px for the 10px
  // icon.
  return R"css(
.k-box.near-list { gap: 6px; align-items: flex-start; }
.k-box.near { flex-direction: row; align-items: center; flex-wrap: nowrap; gap: 6px; max-width: 100%;
  padding: 4px 8px; border-radius: 6px; font-size: 12px; box-sizing: border-box;
  background: color-mix(in srgb, var(--primary-background) 14%, transparent); color: var(--primary-background); }
.k-box.near.warning { background: color-mix(in srgb, var(--warning-background) 18%, transparent);
  color: var(--warning-background); }
.k-text.one-line { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-width: 0; }
.k-box.list-head { flex-direction: row; align-items: center; justify-content: space-between; gap: 6px; }
.k-box.list-actions { flex-direction: row; gap: 6px; }
.k-box.list-actions .k-button:disabled { opacity: 0.5; }
.k-box.tinted-icon { width: 28px; height: 28px; border-radius: 8px; flex-shrink: 0; align-items: center;
  justify-content: center; background: var(--muted-background); color: var(--muted-foreground); }
.k-box.tinted-icon.good { background: color-mix(in srgb, var(--success-background) 14%, transparent);
  color: var(--success-background); }
.k-box.ship-picture { position: relative; flex-shrink: 0; align-self: flex-start; }
.k-box.made-with-badge { position: absolute; right: -4px; bottom: -4px; width: 16px; height: 16px; box-sizing: border-box;
  border-radius: 50%; border: 1px solid var(--border); background: var(--popover-background); align-items: center;
  justify-content: center; color: var(--muted-foreground); }
.k-box.made-with-badge .k-icon { width: 10px; height: 10px; font-size: 9px; }
.k-box.made-with-badge .k-icon::before { line-height: 10px; }
.k-box.tinted-icon.accent { background: color-mix(in srgb, var(--primary-background) 14%, transparent);
  color: var(--primary-background); }
.k-box.releases .k-box.spread { justify-content: space-between; }
.k-box.releases .k-box.spread .k-button:disabled { opacity: 0.5; }
.k-box.releases .k-box.badge { width: 28px; height: 28px; border-radius: 8px; flex-shrink: 0; align-items: center;
  justify-content: center; background: var(--muted-background); color: var(--muted-foreground); }
.k-box.releases .k-box.badge.good { background: color-mix(in srgb, var(--success-background) 16%, transparent);
  color: var(--success-background); }
.k-box.releases .k-text.pill, .k-box.held .k-text.pill { padding: 0 6px; border-radius: 999px;
  background: var(--muted-background); }
.k-box.releases .k-text.mono { font-family: monospace; overflow-wrap: anywhere; }
.k-box.releases .k-text.ellipsis, .k-box.held .k-text.ellipsis { overflow: hidden; text-overflow: ellipsis;
  white-space: nowrap; min-width: 0; }
)css";
}

}  // namespace tarnel::app::look
