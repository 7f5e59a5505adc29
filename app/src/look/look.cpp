/*
 * Builds the one style sheet the page uses, from two colour tables and a series of rule texts.
 * Each table entry holds a dotted key with a light and a dark value; the entries become CSS
 * variables, written once for light and again inside a media query for dark, so the page changes
 * theme without a new sheet. The rules that follow take most of their colours from those variables
 * by name. Later text wins between equally specific selectors, so the order of joining is part of
 * the design. The sheet is made at the first request and then shared.
 */
#include "app/look/look.h"

#include <cstdio>

#include "app/look/assets.h"
#include "app/look/fonts.h"

namespace tarnel::app::look {

namespace {

// Keys are written with dots and reach the rules with hyphens: "input.border" is used as
// var(--input-border). A key renamed here must be renamed in the rule texts too, because CSS
// reports nothing for an unknown variable and just drops the declaration. Values are # and six hex
// digits, or eight when the last pair is opacity: "#F7F7F900" is a scrollbar ground that is fully
// clear, and "#1C202459" an overlay at about 35 per cent.
constexpr Colour colours[] = {
    {"background", "#F7F7F9", "#111113"},
    {"foreground", "#1C2024", "#EDEEF0"},
    {"border", "#E2E3E8", "#2A2C31"},
    {"input.border", "#D5D6DD", "#3A3D43"},
    {"muted.background", "#EEEEF2", "#212225"},
    {"muted.foreground", "#60646C", "#A4A8AF"},
    {"accent.background", "#E9E9EE", "#26282C"},
    {"accent.foreground", "#1C2024", "#EDEEF0"},
    {"primary.background", "#5B5BD6", "#5B5BD6"},
    {"primary.hover.background", "#5151CD", "#6866DB"},
    {"primary.active.background", "#4747B8", "#5151CD"},
    {"primary.foreground", "#FFFFFF", "#FFFFFF"},
    {"secondary.background", "#EEEEF2", "#212225"},
    {"secondary.hover.background", "#E6E7EC", "#292B2F"},
    {"secondary.active.background", "#DCDDE4", "#313338"},
    {"secondary.foreground", "#1C2024", "#EDEEF0"},
    {"popover.background", "#FFFFFF", "#1B1C1F"},
    {"popover.foreground", "#1C2024", "#EDEEF0"},
    {"danger.background", "#D5383D", "#FF8A87"},
    {"danger.foreground", "#FFFFFF", "#2A0E12"},
    {"warning.background", "#A75F00", "#F5B93A"},
    {"warning.foreground", "#FFFFFF", "#291B02"},
    {"success.background", "#218358", "#3DD68C"},
    {"success.foreground", "#FFFFFF", "#0B2218"},
    {"info.background", "#5753C6", "#B1A9FF"},
    {"info.foreground", "#FFFFFF", "#171625"},
    {"ring", "#8E91EC", "#6A68C8"},
    {"caret", "#1C2024", "#EDEEF0"},
    {"selection.background", "#CBCDFF", "#3D3E82"},
    {"link.foreground", "#5753C6", "#B1A9FF"},
    {"link.hover.foreground", "#4747B8", "#C6C0FF"},
    {"link.active.foreground", "#4747B8", "#C6C0FF"},
    {"list.hover.background", "#EEEEF2", "#212225"},
    {"skeleton.background", "#E6E7EC", "#26282C"},
    {"scrollbar.background", "#F7F7F900", "#11111300"},
    {"scrollbar.thumb.background", "#B9BBC6B3", "#5A6169B3"},
    {"scrollbar.thumb.hover.background", "#8B8D98", "#777B84"},
    {"overlay", "#1C202459", "#00000099"},
    {"window.border", "#E2E3E8", "#2A2C31"},
};

// The four tones of notices, marks and coloured words, each a strong
// colour for icons and words, a tint for grounds and a border that sits
// on the tint; then the ground of a card and the faint words.
constexpr Colour tones[] = {
    {"tone.accent.text", "#5753C6", "#B1A9FF"},    {"tone.accent.tint", "#F1F1FE", "#1C1D3C"},
    {"tone.accent.border", "#D3D4FB", "#35367A"},  {"tone.good.text", "#1D7A51", "#3DD68C"},
    {"tone.good.tint", "#E9F6EE", "#10271D"},      {"tone.good.border", "#BADFCA", "#1D4D38"},
    {"tone.warning.text", "#9A5800", "#F5B93A"},   {"tone.warning.tint", "#FFF8E3", "#2A1E08"},
    {"tone.warning.border", "#F2D98D", "#57400D"}, {"tone.danger.text", "#C62A2F", "#FF8A87"},
    {"tone.danger.tint", "#FEEFEF", "#2F1216"},    {"tone.danger.border", "#F9C6C6", "#6A2229"},
};

// Turns a key into a custom property's name: "tone.accent.text" becomes "--tone-accent-text". A
// dot cannot stand unescaped in a CSS name, hence the change. Two keys that differ only in dot
// against hyphen would end as one variable, with the later value winning.
std::string variable(std::string_view key) {
  // CSS takes a name for a custom property only when it begins with two hyphens.
  std::string name = "--";
  // The conditional is worked out before the append, and both its branches are char, so one
  // character is added for each one read.
  for (char c : key) name += c == '.' ? '-' : c;
  return name;
}

// Reads one colour channel from the first two characters, which must be there and be hex digits;
// css_colour() sees to the length before it calls. "5B" gives 5 * 16 + 11 = 91, and the result
// runs from 0 for "00" to 255 for "FF".
int hex_byte(std::string_view two) {
  // In ASCII the digits come before the letters, so one comparison separates them. Setting bit
  // 0x20 makes a capital small and leaves a small letter alone: 'B' (0x42) becomes 'b' (0x62), and
  // 'b' - 'a' + 10 is 11.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  return digit(two[0]) * 16 + digit(two[1]);
}

// Writes one declaration a line for both tables, palette first. With `dark` set the border's line
// is "  --border: #2A2C31;". It gives declarations alone; style_sheet() supplies the selector and
// braces around them. Both calls walk the same entries, so each light variable has a dark
// counterpart that replaces it.
std::string variables(bool dark) {
  std::string out;
  // The two arrays differ in length and so in type; as spans they share one type and can stand in
  // the same list. A further table needs a place here to reach the page.
  for (const std::span<const Colour> table :
       {std::span<const Colour>(colours), std::span<const Colour>(tones)}) {
    for (const auto& colour : table) {
      // The theme's value is chosen first and then put into CSS form, so a colour may be opaque in
      // one theme and partly clear in the other.
      out += "  " + variable(colour.key) + ": " + css_colour(dark ? colour.dark : colour.light) +
             ";\n";
    }
  }
  return out;
}

// How the elements look, in terms of the theme's variables.
constexpr std::string_view rules = R"css(
html, body { margin: 0; height: 100%; background: var(--background); color: var(--foreground);
  font: 14px system-ui, sans-serif; -webkit-user-select: none; cursor: default; }
#mount { height: 100%; display: flex; flex-direction: column; }
.k-box { display: flex; flex-direction: column; }
.k-box.row { flex-direction: row; align-items: center; gap: 8px; flex-wrap: wrap; }
.k-box.column { flex-direction: column; gap: 6px; }
.k-box.centred { align-items: center; justify-content: center; text-align: center; flex: 1; }
.k-text.title { font-size: 20px; font-weight: 700; }
.k-text.muted { color: var(--muted-foreground); }
.k-avatar { display: inline-flex; width: 24px; height: 24px; border-radius: 50%; align-items: center;
  justify-content: center; font-size: 11px; background: var(--accent-background); color: var(--accent-foreground); }
.k-skeleton { min-height: 14px; border-radius: 8px; background: var(--skeleton-background); }
.k-scroll { overflow-y: auto; }
.k-icon { display: inline-block; width: 16px; height: 16px; }
.k-box.companion { flex: 1; min-height: 0; }
.k-scroll.body { flex: 1; min-height: 0; display: flex; flex-direction: column; align-items: center; }
.k-box.columns { flex-direction: row; align-items: flex-start; width: 100%; max-width: 1120px; gap: 24px;
  padding: 24px; box-sizing: border-box; }
.k-box.main-column { flex: 1; min-width: 0; gap: 24px; }
.k-box.side-column { width: 380px; flex-shrink: 0; gap: 24px; }
.k-box.one-column { width: 100%; max-width: 640px; gap: 24px; padding: 16px; box-sizing: border-box; }
.k-box.card { border-radius: 12px; border: 1px solid var(--border); background: var(--popover-background);
  box-shadow: 0 1px 2px rgba(0, 0, 0, 0.06); padding: 16px; gap: 12px; }
.k-box.notice { border-radius: 12px; border: 1px solid var(--border); padding: 16px; gap: 8px; }
.k-box.notice.danger { border-color: var(--danger-background); }
.k-box.notice-frame { flex-direction: row; align-items: flex-start; gap: 12px; padding: 16px; border-radius: 12px;
  border: 1px solid var(--border); }
.k-box.notice-frame.tone-danger { border-color: var(--tone-danger-border); background: var(--tone-danger-tint); }
.k-box.notice-frame.tone-warning { border-color: var(--tone-warning-border); background: var(--tone-warning-tint); }
.k-box.notice-frame.tone-accent { border-color: var(--tone-accent-border); background: var(--tone-accent-tint); }
.k-icon.notice-icon { width: 1.25rem; height: 1.25rem; font-size: 1.25rem; flex-shrink: 0; }
.k-icon.notice-icon::before { line-height: 1.25rem; }
.k-box.notice-frame.tone-danger > .notice-icon { color: var(--tone-danger-text); }
.k-box.notice-frame.tone-warning > .notice-icon { color: var(--tone-warning-text); }
.k-box.notice-frame.tone-accent > .notice-icon { color: var(--tone-accent-text); }
.k-box.notice-body { flex: 1; min-width: 0; gap: 8px; }
.k-box.notice-frame.clash > .notice-body { gap: 12px; }
.k-box.stack { gap: 24px; }
.k-box.list-row { padding: 12px 0; gap: 12px; border-top: 1px solid var(--border); }
.k-box.header { padding: 8px 16px; border-bottom: 1px solid var(--border); }
.k-box.footer { padding: 8px 16px; border-top: 1px solid var(--border); justify-content: space-between; }
/* Centred while it fits, scrolled under the title bar when a small window
   cannot hold it: auto margins give way where centring would cut its top. */
.k-box.welcome { gap: 20px; padding: 24px; min-height: 0; overflow-y: auto; justify-content: flex-start; }
.k-box.welcome > .k-box { flex: 0 0 auto; }
.k-box.welcome > :first-child { margin-top: auto; }
.k-box.welcome > :last-child { margin-bottom: auto; }
.k-text.heading { font-weight: var(--emphasis, 600); }
.k-text.grow, .k-box.grow { flex: 1; min-width: 0; }
.k-text.xs { font-size: 12px; }
.k-text.details { padding: 8px 12px; border-radius: 8px; font: 12px monospace; color: var(--muted-foreground);
  background: var(--muted-background); white-space: pre-wrap; }
.k-text.chip, .k-button.chip { padding: 4px 8px; border-radius: 6px; background: var(--muted-background); font-size: 12px;
  border: none; }
.k-button.chip.toggle { color: var(--muted-foreground); }
.k-button.ghost { background: transparent; border-color: transparent; }
.k-button.small { padding: 4px 8px; font-size: 13px; }
.k-button.xs { padding: 2px 6px; font-size: 12px; }
.k-button.outline { background: transparent; }
.k-button.busy { opacity: 0.6; }
.k-skeleton.bar-84x10 { width: 84px; height: 10px; min-height: 10px; border-radius: 6px; }
.k-skeleton.bar-220x24 { width: 220px; height: 24px; border-radius: 6px; }
.k-skeleton.bar-160x12 { width: 160px; height: 12px; min-height: 12px; border-radius: 6px; }
.k-skeleton.bar-wide { width: 100%; height: 32px; }
.k-skeleton.bar-110x14 { width: 110px; height: 14px; border-radius: 6px; }
.k-skeleton.bar-28 { width: 28px; height: 28px; flex-shrink: 0; }
.k-skeleton.bar-150x12 { width: 150px; height: 12px; min-height: 12px; border-radius: 6px; }
.k-skeleton.bar-96x10 { width: 96px; height: 10px; min-height: 10px; border-radius: 6px; }
::selection { background: var(--selection-background); }
)css";

// The dialog layer, the diff view and the small pieces dialogs use.
constexpr std::string_view dialog_rules = R"css(
.k-box.dialogs { position: fixed; inset: 0; pointer-events: none; z-index: 10; }
.k-box.dialog-place { position: absolute; inset: 0; display: flex; align-items: center; justify-content: center;
  pointer-events: auto; }
.k-button.backdrop { position: absolute; inset: 0; border: 0; border-radius: 0; padding: 0; background: transparent; }
.k-button.backdrop:hover, .k-button.backdrop:active { background: transparent; }
.k-button.backdrop.dim, .k-button.backdrop.dim:hover { background: var(--overlay); }
.k-box.dialog { position: relative; max-width: calc(100vw - 32px); max-height: calc(100vh - 64px); overflow: auto;
  box-sizing: border-box; padding: 16px; gap: 12px; border-radius: 12px; border: 1px solid var(--border);
  background: var(--popover-background); color: var(--popover-foreground); box-shadow: 0 8px 32px rgba(0, 0, 0, 0.25); }
.k-box.dialog-head { flex-wrap: nowrap; }
.k-box.dialog-body { gap: 12px; }
.k-box.small, .k-box.small .k-input, .k-box.small .k-button { font-size: 13px; }
.k-box.row.end { justify-content: flex-end; }
.k-box.row.spread { justify-content: space-between; flex-wrap: nowrap; }
.k-box.row.tight { gap: 6px; flex-wrap: nowrap; }
.k-box.row.wrap { flex-wrap: wrap; row-gap: 4px; column-gap: 16px; }
.k-box.field { gap: 6px; }
.k-text.muted, .k-box.muted { color: var(--muted-foreground); }
.k-text.faint, .k-icon.faint { color: var(--muted-foreground); opacity: 0.7; }
.k-text.ellipsis { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.k-text.mono { font-family: monospace; }
.k-text.normal { font-weight: 400; }
.k-text.pill { padding: 0 6px; border-radius: 999px; background: var(--muted-background); }
.k-box.xs, .k-text.xs { font-size: 12px; }
.k-box.padded-6 { padding: 24px 0; }
.k-box.look-over { padding: 12px; gap: 12px; border-radius: 8px; border: 1px solid var(--border);
  background: color-mix(in srgb, var(--muted-background) 45%, transparent); }
.k-box.look-over-lines { overflow: hidden; border: 1px solid var(--border); border-radius: 8px; }
.k-box.badge { width: 28px; height: 28px; border-radius: 8px; align-items: center; justify-content: center;
  background: var(--muted-background); color: var(--muted-foreground); flex-shrink: 0; }
.k-box.badge.good { background: var(--success-background); color: var(--success-foreground); }
.k-box.empty { padding: 24px; gap: 8px; }
.k-button.checkbox { background: transparent; border-color: transparent; padding: 4px 0; text-align: left; }
.k-box.toggles { gap: 0; flex-wrap: nowrap; }
.k-box.toggles .k-button { border-radius: 0; }
.k-box.toggles .k-button:first-child { border-radius: 8px 0 0 8px; }
.k-box.toggles .k-button:last-child { border-radius: 0 8px 8px 0; }
.k-box.spinner { width: 16px; height: 16px; border-radius: 50%; border: 2px solid var(--border);
  border-top-color: var(--primary-background); animation: spin 0.8s linear infinite; flex: 0 0 auto; }
@keyframes spin { to { transform: rotate(360deg); } }
.k-box.progress { width: 100px; height: 6px; border-radius: 3px; background: var(--muted-background); overflow: hidden; }
.k-box.progress-fill { height: 100%; background: var(--primary-background); }
.k-box.tinted-box { flex-shrink: 0; border-radius: 8px; overflow: hidden; border: 1px solid var(--border);
  background: var(--muted-background); box-sizing: border-box; }
.k-box.preview-fill { width: 100%; height: 100%; align-items: center; justify-content: center; }
.k-box.waveform { flex-direction: row; align-items: flex-start; gap: 1px; flex-wrap: nowrap; }
.k-box.wave-column { flex-direction: column; width: 2px; flex-shrink: 0; }
.k-box.wave-bar { width: 2px; background: var(--primary-background); }
.k-scroll.parts-scroll { max-height: 112px; }
.k-box.dot { width: 8px; height: 8px; border-radius: 50%; flex-shrink: 0; }
.k-box.mark-0, .k-icon.mark-0 { background: #6E62E5; }
.k-box.mark-1 { background: #0EA5B7; }
.k-box.mark-2 { background: #2FA866; }
.k-box.mark-3 { background: #E0484F; }
.k-box.mark-4 { background: #F0741A; }
.k-icon.mark-4 { color: #F0741A; }
.k-text.indent-6 { padding-left: 24px; }
.k-scroll.diff-view { height: 100%; overflow: auto; font: 12px/20px monospace; white-space: pre; }
.k-box.diff-gap { flex-shrink: 0; }
.k-box.diff-row, .k-box.diff-cell, .k-box.diff-code { flex-direction: row; align-items: center; }
.k-box.diff-row { height: 20px; flex-wrap: nowrap; gap: 0; flex-shrink: 0; }
.k-box.diff-row.two > .k-box { width: 50%; }
.k-box.diff-row.one > .k-box { width: 100%; }
.k-box.diff-cell { height: 20px; flex-wrap: nowrap; gap: 8px; overflow: hidden; }
.k-box.diff-cell.added { background: color-mix(in srgb, var(--success-background) 18%, transparent); }
.k-box.diff-cell.removed { background: color-mix(in srgb, var(--danger-background) 18%, transparent); }
.k-box.diff-cell.none { background: var(--muted-background); }
.k-text.diff-number { width: 40px; text-align: right; color: var(--muted-foreground); flex-shrink: 0; }
.k-box.diff-code { flex-direction: row; }
.k-box.diff-file { background: var(--muted-background); padding: 0 8px; }
.k-box.diff-hunk { color: var(--muted-foreground); padding: 0 8px; }
.k-text.syn-0 { color: #6B7280; } .k-text.syn-1 { color: #0B7A4B; } .k-text.syn-2 { color: #B45309; }
.k-text.syn-3 { color: #7C3AED; } .k-text.syn-4 { color: #0E7490; } .k-text.syn-5 { color: #1D4ED8; }
@media (prefers-color-scheme: dark) {
  .k-text.syn-0 { color: #9CA3AF; } .k-text.syn-1 { color: #6EE7B7; } .k-text.syn-2 { color: #FCD34D; }
  .k-text.syn-3 { color: #C4B5FD; } .k-text.syn-4 { color: #67E8F9; } .k-text.syn-5 { color: #93C5FD; }
}
)css";

}  // namespace

// Gives the palette as it is written above, with dotted keys and plain hex; a caller that wants
// CSS text passes a value through css_colour(). The span looks at a constant array, so it stays
// valid and costs no copy.
std::span<const Colour> theme_colours() {
  return colours;
}
// Kept apart from the palette: the tones are not in theme_colours(), and a caller that needs the
// full set of variables must read both, as variables() does.
std::span<const Colour> tone_colours() {
  return tones;
}

// Rewrites a colour that carries opacity as rgba() and passes others through unchanged.
// "#1C202459" splits into 1C, 20, 24 and 59, that is 28, 32, 36 and 89, and becomes "rgba(28, 32,
// 36, 0.349)"; "#5B5BD6" comes back as it went in.
std::string css_colour(std::string_view hex) {
  // Nine characters are the # and four pairs of digits. Testing the length first also guarantees
  // that the substr calls below stay inside the text and that each hex_byte() gets its two
  // characters.
  if (hex.size() != 9) return std::string(hex);
  // CSS wants opacity from 0 to 1. Dividing by 255.0, not 255, keeps the fraction: "B3" is 179,
  // which gives about 0.702, where whole-number division would give 0 for all but "FF".
  const double alpha = hex_byte(hex.substr(7, 2)) / 255.0;
  char out[64];
  // Three significant digits are finer than the steps of 1/255 need, and %g leaves off trailing
  // zeros, so "99" is written as 0.6. The longest result, such as "rgba(255, 255, 255, 0.00392)",
  // has 28 characters and fits the buffer with room to spare.
  std::snprintf(out, sizeof out, "rgba(%d, %d, %d, %.3g)", hex_byte(hex.substr(1, 2)),
                hex_byte(hex.substr(3, 2)), hex_byte(hex.substr(5, 2)), alpha);
  // Builds a std::string from the buffer, so the text outlives the local array.
  return out;
}

// Joins the parts in the order in which they may override each other: variables, general rules,
// controls, dialogs, the kit, the rules for single areas, icons and last the fonts. The fonts come
// at the end so that, on equal selectors, the family found on this system wins over the plain
// system-ui of the general rules. A new block belongs after those whose declarations it means to
// replace.
const std::string& style_sheet() {
  // A static local is built once, at the first call, even when several threads arrive together.
  // The dark :root stands after the light one because a media query adds no weight to a selector:
  // placed first, it would be overridden by the light values. The std::string around each view is
  // needed since C++20 has no + between a string and a string_view. Fonts are settled in the same
  // moment, so one installed later does not change the sheet during this run.
  static const std::string sheet =
      ":root {\n" + variables(false) + "}\n@media (prefers-color-scheme: dark) {\n:root {\n" +
      variables(true) + "}\n}\n" + std::string(rules) + std::string(control_rules()) +
      std::string(dialog_rules) + std::string(kit_rules()) + std::string(panel_rules()) +
      std::string(set_up_rules()) + std::string(hold_team_rules()) + std::string(file_rules()) +
      std::string(game_dialog_rules()) + std::string(tile_rules()) + icon_rules() +
      system_font_rules();
  // Returned by reference to the static, so callers share one text and may keep the reference.
  return sheet;
}

}  // namespace tarnel::app::look
