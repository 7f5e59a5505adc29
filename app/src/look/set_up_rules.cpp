// The set-up panel's rules: its card of rows, the labels at their ends and
// the code boxes, kept apart from the window's so each can change alone.
#include "app/look/look.h"

namespace tarnel::app::look {

namespace {

// Holds the CSS as a compile-time constant that one function hands out. In a row the name may
// shrink and end in an ellipsis while the label has `flex-shrink: 0`, so a long name never
// squeezes the label. The glyphs are CSS escapes such as `\25C9`, which reach the style sheet
// intact only because the literal is raw; an ordinary literal would read `\25` as an octal escape.
// The `code-panel` selectors name no `setup` ancestor, so they also work outside that box.
constexpr std::string_view rules = R"css(
.k-box.setup { width: 100%; gap: 8px; }
.k-box.row.setup-head { height: 28px; flex-wrap: nowrap; justify-content: space-between; }
.k-text.setup-heading { font-size: 15px; font-weight: 600; }
.k-box.card.setup-card { padding: 0; gap: 0; box-shadow: 0 1px 2px rgba(0, 0, 0, 0.05); }
.k-box.row.setup-row { flex-wrap: nowrap; gap: 12px; padding: 12px 16px; }
.k-box.setup-row-rule { border-top: 1px solid var(--border); }
.k-text.setup-name { flex: 1; min-width: 0; font-weight: 600; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.k-box.row.setup-label { gap: 6px; flex-wrap: nowrap; flex-shrink: 0; color: var(--muted-foreground); }
.k-box.setup-code, .k-box.code-panel { align-items: center; gap: 8px; padding: 12px 16px; text-align: center; }
.k-text.code-box { padding: 8px 16px; border-radius: 8px; background: var(--muted-background); font-size: 24px;
  font-family: monospace; font-weight: 600; letter-spacing: 2px; }
.k-box.setup-tarnel-body { gap: 8px; padding: 0 16px 16px; }
.k-box.setup-tarnel-body > .k-input { width: 100%; box-sizing: border-box; }
.k-box.set-up-place { width: 100%; max-width: 440px; padding-top: 8px; box-sizing: border-box; text-align: left; }
.k-box.setup .k-icon[data-icon=github]::before { content: "\25C9"; }
.k-box.setup .k-icon[data-icon=circle-check]::before { content: "\2714"; }
.k-box.setup .k-icon[data-icon=x]::before { content: "\00D7"; }
.k-box.setup .k-button[data-icon=copy]::before, .k-box.code-panel .k-button[data-icon=copy]::before { content: "\2750"; }
.k-box.setup .k-button:disabled { opacity: 0.5; }
.k-box.setup .k-button.icon-only[data-icon=x]::before { content: "\00D7"; }
)css";

}  // namespace

// The view points at the constant above, so it may be kept for the whole run and costs no copy.
std::string_view set_up_rules() { return rules; }

}  // namespace tarnel::app::look
