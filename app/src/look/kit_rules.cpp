// How the window's frame and the widget kit's pieces look: the title bar,
// the footer, menus, tooltips' keys, check boxes, toggles, progress bars,
// spinners, the said lines' marks and the file chips. Icons the window
// carries no picture of are drawn as glyphs.
#include "app/look/look.h"

namespace tarnel::app::look {

namespace {

// A menu is display: none until it carries data-open; that selector has one attribute more than
// .k-box.menu and so outranks it wherever it stands. The dropdown is position: relative so that
// its menu, absolute at top: 100%, hangs from its lower edge; in a context area the menu is fixed
// to the window instead. An icon's ::before makes no box until a rule gives it content, so a new
// data-icon name needs a glyph line. The strip's 11px corners fit inside a card's 12px curve less
// its 1px border.
constexpr std::string_view kit = R"css(
.k-box.title-bar { flex-direction: row; align-items: center; gap: 6px; height: 52px; min-height: 52px;
  padding: 0 16px 0 16px; box-sizing: border-box; border-bottom: 1px solid var(--border);
  background: var(--popover-background); flex-wrap: nowrap; }
.k-box.logo-mark { width: 28px; height: 28px; min-width: 28px; border-radius: 8px; align-items: center;
  justify-content: center; background: linear-gradient(135deg, #8E91EC, #5B5BD6 55%, #3D3E82); color: #FFFFFF; }
.k-box.header-middle { flex: 1 1 0; min-width: 0; flex-direction: row; align-items: center; }
.k-text.product { font-weight: 700; padding-left: 6px; }
.k-box.dropdown, .k-box.context-area { position: relative; flex-direction: row; min-width: 0; }
.k-box.header-middle > .dropdown { max-width: 100%; min-width: 96px; }
.k-button.games { display: flex; align-items: center; min-width: 96px; max-width: 100%; border: none;
  background: transparent; padding: 4px 6px; }
.k-box.games-words { gap: 6px; min-width: 0; flex-wrap: nowrap; }
.k-text.game-name { font-weight: 700; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-width: 0; }
.k-box.who { flex-shrink: 0; gap: 8px; flex-wrap: nowrap; }
.nowrap { white-space: nowrap; }
.k-box.menu { display: none; position: absolute; top: 100%; left: 0; z-index: 10; min-width: 240px; max-width: 340px;
  max-height: 620px; overflow-y: auto; padding: 4px; gap: 0; border-radius: 8px; border: 1px solid var(--border);
  background: var(--popover-background); box-shadow: 0 4px 16px rgba(0, 0, 0, 0.16); text-align: left; }
.k-box.context-area > .menu { position: fixed; top: auto; left: auto; }
.k-box.menu[data-open] { display: flex; }
.k-button.menu-entry { display: flex; align-items: center; gap: 8px; width: 100%; border: none; border-radius: 6px;
  background: transparent; padding: 6px 8px; text-align: left; }
.k-button.menu-entry:hover:not(:disabled) { background: var(--list-hover-background); }
.k-button.menu-entry:disabled { opacity: 0.5; }
.k-box.menu-words { flex: 1; min-width: 0; gap: 0; }
.k-text.menu-text, .k-text.menu-below { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.k-text.menu-below { font-size: 12px; color: var(--muted-foreground); }
.k-text.menu-keys { color: var(--muted-foreground); margin-left: 16px; font-size: 12px; }
.k-text.menu-label { padding: 6px 8px 2px; font-size: 12px; color: var(--muted-foreground); }
.k-box.menu-separator { height: 1px; margin: 4px 0; background: var(--border); }
.k-icon.menu-mark, .k-icon.menu-icon { width: 16px; flex-shrink: 0; }
.k-icon::before { display: inline-block; width: 100%; text-align: center; line-height: 16px; }
.k-icon[data-icon=check]::before { content: "\2713"; }
.k-icon[data-icon=circle-x]::before { content: "\2297"; }
.k-icon[data-icon=triangle-alert]::before { content: "\26A0"; }
.k-icon[data-icon=info]::before { content: "\24D8"; }
.k-icon[data-icon=plus]::before { content: "+"; }
.k-icon[data-icon=folder-open]::before, .k-icon[data-icon=folder]::before { content: "\25A6"; }
.k-icon[data-icon=play]::before { content: "\25B6"; }
.k-icon[data-icon=users]::before { content: "\263A"; }
.k-icon[data-icon=file]::before { content: "\25A1"; }
.k-icon[data-icon=chevrons-up-down]::before { content: "\21C5"; }
.k-icon[data-icon=hard-drive]::before { content: "\25A4"; }
.k-box.logo-mark.logo-64 { width: 64px; height: 64px; min-width: 64px; border-radius: 18px; flex: 0 0 auto; }
.k-box.logo-64 > .k-icon { width: 40px; height: 40px; font-size: 36px; }
.k-box.logo-64 > .k-icon::before { line-height: 40px; }
/* A button's icon before its words. */
.k-button[data-icon]:not(.icon-only) { display: inline-flex; align-items: center; justify-content: center; gap: 6px; }
.k-button[data-icon]::before { flex: 0 0 auto; display: inline-block; line-height: 16px; text-align: center; }
.k-button[data-icon=folder-open]::before { content: "\25A6"; }
.k-button[data-icon=plus]::before { content: "+"; }
.k-button[data-icon=play]::before { content: "\25B6"; font-size: 10px; }
.k-icon[data-icon=bot]::before { content: "\2699"; }
.k-icon[data-icon=undo-2]::before, .k-button[data-icon=undo-2]::before { content: "\21B6"; }
.k-icon.small { width: 14px; height: 14px; font-size: 12px; }
.k-icon.spinner { width: 12px; height: 12px; border-radius: 50%; border: 2px solid var(--border);
  border-top-color: var(--primary-background); box-sizing: border-box; animation: spin 0.8s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
.k-progress { width: 100%; height: 6px; accent-color: var(--primary-background); }
.k-box.how-far { flex: 1 1 96px; min-width: 24px; max-width: 96px; }
.k-button.check { display: inline-flex; align-items: center; gap: 8px; border: none; background: transparent; padding: 2px 0; }
.k-button.check::before { content: ""; width: 14px; height: 14px; border-radius: 4px; border: 1px solid var(--input-border);
  background: var(--popover-background); line-height: 14px; font-size: 11px; text-align: center; }
.k-button.check[aria-checked=true]::before { content: "\2713"; background: var(--primary-background);
  color: var(--primary-foreground); border-color: transparent; }
.k-box.toggle-group { gap: 0; flex-wrap: nowrap; }
.k-button.toggle { border-radius: 0; }
/* A group of five still fits across the smallest window's dialogs. */
@media (max-width: 520px) { .k-button.toggle { padding-left: 8px; padding-right: 8px; } }
.k-button.toggle:first-child { border-radius: 8px 0 0 8px; }
.k-button.toggle:last-child { border-radius: 0 8px 8px 0; }
/* The chosen one of a group stands out in the theme's tone of choosing. */
.k-button.toggle.chosen { background: var(--selection-background); color: var(--foreground); font-weight: 600; }
.k-box.footer { flex-direction: row; align-items: center; flex-wrap: nowrap; flex-shrink: 0; min-height: 34px;
  box-sizing: border-box; padding: 4px 8px 4px 16px; gap: 12px; background: var(--popover-background);
  font-size: 12px; color: var(--muted-foreground); }
.k-box.standing { flex: 1; min-width: 0; gap: 8px; flex-wrap: nowrap; }
.k-box.fixed, .k-text.fixed { flex-shrink: 0; }
.k-box.footer-right { gap: 4px; flex-wrap: nowrap; }
.faint { color: var(--muted-foreground); opacity: 0.75; }
.k-button.icon-only { padding: 2px 6px; }
.k-button.icon-only[data-icon=refresh]::before { content: "\21BB"; }
.k-box.dot { width: 7px; height: 7px; min-width: 7px; border-radius: 50%; }
.k-box.dot.good { background: var(--success-background); }
.k-box.dot.accent { background: var(--primary-background); }
.k-box.dot.warning { background: var(--warning-background); }
.k-box.dot.hollow { border: 1px solid var(--muted-foreground); box-sizing: border-box; }
.k-box.dot.small-dot { width: 5px; height: 5px; min-width: 5px; }
.good { color: var(--success-background); }
.bad { color: var(--danger-background); }
.warning { color: var(--warning-background); }
.accent { color: var(--primary-background); }
.muted { color: var(--muted-foreground); }
.k-box.problem-block { gap: 6px; padding: 12px 16px; border-radius: 12px; border: 1px solid var(--danger-background); }
.k-box.notice-card { gap: 6px; padding: 12px 16px; }
.k-box.notice-line { align-items: flex-start; gap: 8px; flex-wrap: nowrap; }
.k-text.notice-plain { padding-left: 24px; color: var(--muted-foreground); min-height: 1em; }
.k-box.work { padding: 0; gap: 0; }
.k-box.work-none { padding: 20px; gap: 12px; }
.k-box.work-inner { padding: 20px; gap: 16px; }
.k-text.work-title { font-size: 24px; line-height: 1.25; font-weight: 700; }
.k-box.ship-strip { padding: 12px 20px; gap: 12px; border-top: 1px solid var(--border); flex-wrap: nowrap;
  border-radius: 0 0 11px 11px; background: var(--muted-background); }
.k-box.save-row, .k-box.start-row { flex-wrap: nowrap; }
.k-input.grow { flex: 1; min-width: 0; }
.k-box.same-lines { gap: 6px; padding: 8px 12px; border-radius: 8px; border: 1px solid var(--warning-background);
  color: var(--warning-background); font-size: 12px; }
.k-box.same-line { align-items: flex-start; gap: 6px; flex-wrap: nowrap; }
.k-box.files { gap: 6px; }
.k-button.chip.file { display: inline-flex; align-items: center; gap: 6px; max-width: 100%; min-width: 0; }
.k-button.chip.file.warned { color: var(--warning-background); }
/* What cannot simply be undone: a confirmation's OK, a take-out. */
.k-button.danger { background: var(--danger-background); color: var(--danger-foreground); border-color: transparent; }
/* Right to left only so that the ellipsis takes the beginning; the words
   within keep their own order, isolated from the box's direction. */
.k-text.path-end { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; direction: rtl; text-align: left; }
.k-text.path-words { direction: ltr; unicode-bidi: isolate; }
)css";

}  // namespace

// style_sheet() puts these rules after the general and dialog ones, and several selectors rely on
// that to replace equals. .k-box.dot is 8px wide in the dialog rules and becomes 7px here;
// .k-box.footer changes its padding to 4px 8px 4px 16px but keeps the border-top set earlier,
// since nothing here touches it. Moved before them, the kit would lose both sizes. The view refers
// to constant text and stays valid for the whole run.
std::string_view kit_rules() { return kit; }

}  // namespace tarnel::app::look
