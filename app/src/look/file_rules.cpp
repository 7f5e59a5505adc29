// The rules of the file history and clash dialogs: version rows, preview
// panes and the comparison's box.
#include "app/look/look.h"

namespace tarnel::app::look {

// These rules lean on order as well as weight. The .k-button.version-row rule weighs the same as
// the plain button's hover rule in control_rules, so it must come later in the page for a row to
// stay transparent under the pointer; a row with the hover class lights up by a heavier rule. The
// last two rules draw a character for map and arrow-right, and an icon_rules rule for the same
// name, equal in weight, replaces it by coming later. The literal is raw, so \25A8 reaches the
// style sheet as written, and the returned view stays valid for the whole run.
std::string_view file_rules() {
  return R"css(
.k-box.file-view, .k-box.clash-view { gap: 12px; padding-top: 4px; }
.k-box.wide-gaps { gap: 16px; }
.k-box.column.no-gap { gap: 0; }
.k-box.column.tight-gap { gap: 4px; }
.k-box.panes { gap: 12px; align-items: flex-start; flex-wrap: nowrap; }
.k-box.panes.column { align-items: stretch; }
.k-box.pane { flex: 1 1 0; min-width: 0; gap: 4px; }
.k-box.pane-box { box-sizing: border-box; border-radius: 8px; border: 1px solid var(--border); overflow: hidden;
  background: color-mix(in srgb, var(--muted-background) 60%, transparent); }
.k-box.pane-inset { flex: 1; min-height: 0; }
.k-box.pane-inset.margin-8 { margin: 8px; }
.k-box.wave-margin { padding: 4px; flex: 1; }
.k-box.captions { gap: 0; }
.k-icon.gone { opacity: 0.4; }
.k-button.version-row, .k-box.version-row { display: flex; flex-direction: row; align-items: center; gap: 12px;
  flex-wrap: nowrap; padding: 4px 6px; border: 1px solid transparent; border-radius: 8px; background: transparent;
  text-align: left; width: 100%; box-sizing: border-box; }
.k-button.version-row.hover { cursor: pointer; }
.k-button.version-row.hover:hover { background: var(--list-hover-background); }
.k-button.version-row.beside { background: var(--muted-background); cursor: pointer; }
.k-box.version-row.pinned { background: var(--accent-background); border-color: var(--ring); }
.k-scroll.history-scroll { max-height: 264px; }
.k-box.lines-box { border-radius: 8px; border: 1px solid var(--border); overflow: hidden; }
.k-box.line-counts { flex-shrink: 0; font-family: monospace; }
.k-text.count-added { color: var(--success-background); }
.k-text.count-removed { color: var(--danger-background); }
.k-text.foreground, .k-text.theirs { color: var(--foreground); }
.k-button.icon-only { min-width: 24px; }
.k-button.icon-only.chosen { background: var(--selection-background); }
.k-icon[data-icon=map]::before { content: "\25A8"; }
.k-icon[data-icon=arrow-right]::before { content: "\2192"; }
)css";
}

}  // namespace tarnel::app::look
