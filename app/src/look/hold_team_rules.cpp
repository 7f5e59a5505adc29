// How the hold-scene and team dialogs look: object cards with their
// badges and part buttons, and the team's rows and invitation link.
#include "app/look/look.h"

namespace tarnel::app::look {

namespace {

// Each card keeps flex-shrink: 0 because its overflow: hidden lets a column squeeze it to nothing;
// with it, the list grows to 340px and then scrolls. The same overflow clips the head button,
// which has square corners of its own, to the card's 8px curve. The min-width: 0 on roster-who and
// invitation-box lets them become narrower than their words, so that a long name or link does not
// push the buttons out of a row that never wraps.
constexpr std::string_view hold_team = R"css(
.k-text.strong { font-weight: 600; }
.k-text.cut { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-width: 0; }
.k-box.hold-centred { padding: 24px 0; }
.k-scroll.hold-list { max-height: 340px; display: flex; flex-direction: column; gap: 6px; }
.k-box.hold-card { flex-shrink: 0; border-radius: 8px; border: 1px solid var(--border); overflow: hidden; }
.k-box.hold-card.chosen-border { border-color: var(--primary-background); }
.k-button.hold-head { display: flex; flex-direction: row; align-items: center; gap: 8px; width: 100%; border: none;
  border-radius: 0; background: transparent; text-align: left; cursor: pointer; }
.k-button.hold-head:hover { background: var(--list-hover-background); }
.k-button.hold-head > .cut { flex: 0 1 auto; }
.k-text.hold-badge.chosen-tone { background: var(--primary-background); color: var(--primary-foreground); }
.k-text.hold-badge.muted-tone { color: var(--muted-foreground); }
.k-text.hold-badge.held-tone { background: color-mix(in srgb, var(--warning-background) 25%, transparent);
  color: var(--warning-background); }
.k-box.hold-parts { gap: 4px; padding: 8px 12px; border-top: 1px solid var(--border);
  background: color-mix(in srgb, var(--muted-background) 45%, transparent); }
.k-button.chosen-tone { background: var(--primary-background); color: var(--primary-foreground); border-color: transparent; }
.k-box.hold-footer { flex-wrap: nowrap; }
.k-text.hold-count { flex: 1; min-width: 0; }
.k-box.roster { padding-top: 4px; gap: 16px; }
.k-box.roster-rows { gap: 0; }
.k-box.roster-row { gap: 12px; padding: 4px 0; flex-wrap: nowrap; }
.k-box.roster-who { flex: 1; min-width: 0; gap: 0; }
.k-box.roster-name { gap: 6px; flex-wrap: nowrap; }
.k-box.roster-right { flex-shrink: 0; flex-wrap: nowrap; }
.k-box.roster-pending { gap: 4px; }
.k-text.grow-text { flex: 1; min-width: 0; }
.k-box.roster-invite { gap: 8px; flex-wrap: nowrap; }
.k-box.invitation-box { flex: 1; min-width: 0; height: 32px; padding: 0 12px; justify-content: center;
  box-sizing: border-box; border-radius: 8px; border: 1px solid var(--border);
  background: color-mix(in srgb, var(--muted-background) 50%, transparent); }
.k-button.icon-only[data-icon=close]::before { content: "\00D7"; }
)css";

}  // namespace

// The view points at characters that last as long as the program, so it may be kept. style_sheet()
// places these rules after the widget kit's, so a selector here wins over an equally specific one
// there; a row that is also a roster-row gets the gap of 12px, not 8px.
std::string_view hold_team_rules() { return hold_team; }

}  // namespace tarnel::app::look
